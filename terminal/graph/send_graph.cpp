// The graph image of the web page /graph.gif.
#include "kernel/rtos.h"
#include "net/net.h"
#include "terminal/cordwell.h"
#include "terminal/graph/canvas.h"
#include "terminal/graph/gif.h"
#include "terminal/graph/graph.h"

crit_x* graph_lock;

namespace {

inline constexpr uint8_t black = 0, red = 1, white = 7;

}  // namespace

void draw_traffic_graph(canvas* c) {
    canvas_clear(c, white);
    canvas_text(c, "Bytes per 5 second internval", 40, 40, black);
    cs_enter(stats_lock);
    traffic_history[traffic_samples - 1] = int16_t(uint16_t(byte_count));
    canvas_graph(c, traffic_samples, traffic_history, nullptr, nullptr, black, red);
    cs_exit(stats_lock);
}

void send_graph(net_socket* socket) {
    // The sections are made under the scheduler lock, so that two workers
    // coming at once share one. The stats lock is the collector's, but a
    // graph asked for before the collector has first run must not find it
    // missing.
    kblock();
    cs_new(&graph_lock);
    cs_new(&stats_lock);
    kunblock();
    cs_enter(graph_lock);

    canvas* c = canvas_new(graph_width, graph_height);
    if (!c) {
        cs_exit(graph_lock);
        return;
    }
    draw_traffic_graph(c);

    net_set_mode(socket, 0);
    net_set_mode(socket, net_mode_send_at_once);
    canvas_send_gif(socket, c);
    canvas_free(c);
    cs_exit(graph_lock);
}
