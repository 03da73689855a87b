"""CORDWELL's pages in a real browser: headless Chromium, driven through
chromedriver, opens the index, logs in through the login form, changes the
syslog host on the settings page and logs out. A screenshot of each page
goes to the build tree's Testing/cordwell-screenshots for review."""
import os
import shutil
import tempfile
import unittest

from cordwell_harness import PROGRAM, Cordwell
from web_pages import PASSWORD, USERID, Curl, shipped_files, web_config

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.common.exceptions import NoSuchElementException, StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # reported by the skip below
    webdriver = None

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SHOTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(PROGRAM))), "Testing", "cordwell-screenshots")


@unittest.skipUnless(webdriver and os.path.exists(CHROMIUM) and os.path.exists(CHROMEDRIVER),
                     "needs chromium, chromium-driver and python3-selenium")
class WebInChromium(unittest.TestCase):
    def setUp(self):
        self.cw = Cordwell(config=web_config(**{"syslog.host": "old-loghost"}), files=shipped_files())
        self.cw.start()
        Curl(self.cw).wait_until_served()
        host, port = self.cw.http_address()
        self.base = f"http://{host}:{port}"
        self.profile = tempfile.mkdtemp(prefix="cordwell-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", f"--user-data-dir={self.profile}",
                     "--window-size=1000,900"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        self.browser = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.browser.set_page_load_timeout(30)
        os.makedirs(SHOTS, exist_ok=True)

    def tearDown(self):
        self.browser.quit()
        shutil.rmtree(self.profile, ignore_errors=True)
        self.cw.kill()

    def shot(self, name):
        self.browser.save_screenshot(os.path.join(SHOTS, f"{name}.png"))

    def wait_for(self, by, what):
        return WebDriverWait(self.browser, 15).until(expected_conditions.presence_of_element_located((by, what)))

    def heading_becomes(self, text):
        """Waits until the page's heading is `text` (the page may be
        changing under the look)."""
        def shown(_):
            try:
                return self.browser.find_element(By.TAG_NAME, "h1").text == text
            except (NoSuchElementException, StaleElementReferenceException):
                return False
        WebDriverWait(self.browser, 15).until(shown)

    def value_becomes(self, name, value):
        def shown(_):
            try:
                return self.browser.find_element(By.NAME, name).get_attribute("value") == value
            except (NoSuchElementException, StaleElementReferenceException):
                return False
        WebDriverWait(self.browser, 15).until(shown)

    def image_shown(self, selector):
        """True when the image has loaded and decoded (a broken one has no
        natural width)."""
        return self.browser.execute_script(
            "const i = document.querySelector(arguments[0]); return i.complete && i.naturalWidth > 0;", selector)

    def test_index_login_settings_change_and_logout(self):
        b = self.browser
        b.get(self.base + "/")
        self.heading_becomes("Status")
        self.assertIn("COM1: available", b.page_source)
        WebDriverWait(b, 15).until(lambda _: self.image_shown("header img") and self.image_shown("img.graph"))
        self.shot("1-index")

        b.get(self.base + "/settings.sht")
        self.heading_becomes("Not logged in")
        self.shot("2-nologged")

        b.find_element(By.LINK_TEXT, "Log in").click()
        self.heading_becomes("Log in")
        self.shot("3-login")
        b.find_element(By.NAME, "Userid").send_keys(USERID)
        b.find_element(By.NAME, "Password").send_keys(PASSWORD)
        b.find_element(By.CSS_SELECTOR, "form.fields button[type=submit]").click()
        self.heading_becomes("Logged in")
        cookie = b.get_cookie("ticket")
        self.assertRegex(cookie["value"], r"^[A-Q]{63}$")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie.get("sameSite"), "Strict")
        self.shot("4-logged")

        b.find_element(By.LINK_TEXT, "Open the settings").click()
        self.heading_becomes("Settings")
        syslog = b.find_element(By.NAME, "syslog")
        self.assertEqual(syslog.get_attribute("value"), "old-loghost")
        self.shot("5-settings")
        syslog.clear()
        syslog.send_keys("new-loghost.example")
        syslog.submit()
        # The answer is a new page: the old field goes, the new one shows
        # what was stored.
        WebDriverWait(b, 15).until(expected_conditions.staleness_of(syslog))
        self.value_becomes("syslog", "new-loghost.example")
        self.assertIn("syslog.host=new-loghost.example", self.cw.file("TCP.CFG").decode())
        self.shot("6-settings-changed")

        b.find_element(By.CSS_SELECTOR, "nav button").click()
        self.heading_becomes("Logged out")
        self.assertIsNone(b.get_cookie("ticket"))
        self.shot("7-unlogged")
        b.get(self.base + "/settings.sht")
        self.heading_becomes("Not logged in")

    def test_the_pages_fit_a_phone_screen(self):
        self.browser.set_window_size(390, 844)
        self.browser.get(self.base + "/")
        self.wait_for(By.TAG_NAME, "h1")
        overflow = self.browser.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth;")
        self.assertLessEqual(overflow, 0)
        self.shot("8-index-phone")
        self.browser.get(self.base + "/login.sht")
        self.wait_for(By.NAME, "Userid")
        self.shot("9-login-phone")


if __name__ == "__main__":
    unittest.main()
