// Arcs, circles, ellipses, pie slices and sectors.
#include "pc/graphics/graphics.h"
#include "pc/graphics/raster.h"
#include "pc/graphics/state.h"

namespace pc {

using namespace graphics;

namespace {

// Remembers where an arc around (x, y) starts and ends, for getarccoords().
void remember_arc(int x, int y, int rx, int ry, const sweep& covered) {
    // The points are kept in the caller's coordinates, not the screen's, so they must pass through
    // to_screen_x() and to_screen_y() before drawing.
    arccoordstype& arc = state().last_arc;
    int dx, dy;
    arc.x = x;
    arc.y = y;
    ellipse_point(covered.start, rx, ry, dx, dy);
    arc.xstart = x + dx;
    arc.ystart = y + dy;
    // The end comes from the sweep rather than from the caller's end angle, so it agrees with the
    // arc that is drawn.
    ellipse_point(covered.start + covered.extent, rx, ry, dx, dy);
    arc.xend = x + dx;
    arc.yend = y + dy;
}

void elliptic_arc(int x, int y, int stangle, int endangle, int rx, int ry) {
    // Leaving before remember_arc() means a refused call keeps the coordinates of the last arc
    // drawn.
    if (!drawing_allowed()) return;
    sweep covered = make_sweep(stangle, endangle);
    remember_arc(x, y, rx, ry, covered);
    ellipse_arc(to_screen_x(x), to_screen_y(y), rx, ry, covered);
}

void elliptic_slice(int x, int y, int stangle, int endangle, int rx, int ry) {
    if (!drawing_allowed()) return;
    sweep covered = make_sweep(stangle, endangle);
    remember_arc(x, y, rx, ry, covered);
    int cx = to_screen_x(x), cy = to_screen_y(y);
    // The fill comes first, since it would otherwise paint over the inner part of the outline.
    ellipse_fill(cx, cy, rx, ry, covered);
    ellipse_arc(cx, cy, rx, ry, covered);
    // A full turn starts and ends at the same point, so it gets no radii and stays a plain disc.
    if (covered.extent < 360.0) {
        const arccoordstype& arc = state().last_arc;
        styled_line(cx, cy, to_screen_x(arc.xstart), to_screen_y(arc.ystart));
        styled_line(cx, cy, to_screen_x(arc.xend), to_screen_y(arc.yend));
    }
}

}  // namespace

void arc(int x, int y, int stangle, int endangle, int radius) {
    // The radius is measured across; the vertical one follows from the aspect ratio so that the
    // arc looks round. ellipse() and sector() take both radii as given.
    elliptic_arc(x, y, stangle, endangle, radius, aspect_y_radius(radius));
}

// Does not go through remember_arc(), so getarccoords() still reports the last arc or slice. The
// same holds for fillellipse().
void circle(int x, int y, int radius) {
    if (!drawing_allowed()) return;
    ellipse_arc(to_screen_x(x), to_screen_y(y), radius, aspect_y_radius(radius), sweep{});
}

void ellipse(int x, int y, int stangle, int endangle, int xradius, int yradius) {
    elliptic_arc(x, y, stangle, endangle, xradius, yradius);
}

void getarccoords(arccoordstype* arccoords) { *arccoords = state().last_arc; }

void fillellipse(int x, int y, int xradius, int yradius) {
    if (!drawing_allowed()) return;
    int cx = to_screen_x(x), cy = to_screen_y(y);
    ellipse_fill(cx, cy, xradius, yradius, sweep{});
    ellipse_arc(cx, cy, xradius, yradius, sweep{});
}

void pieslice(int x, int y, int stangle, int endangle, int radius) {
    elliptic_slice(x, y, stangle, endangle, radius, aspect_y_radius(radius));
}

void sector(int x, int y, int stangle, int endangle, int xradius, int yradius) {
    elliptic_slice(x, y, stangle, endangle, xradius, yradius);
}

}  // namespace pc
