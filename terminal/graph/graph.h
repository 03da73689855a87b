#pragma once
// CORDWELL's traffic graph: the collector turns byte_count (terminal/cordwell.h)
// into one sample every 5 seconds, and send_graph draws the last 20 samples
// and sends them as a GIF image for the web page /graph.gif.
//
// Locks: graph_lock before stats_lock and before net_lock; stats_lock is
// never held across a socket operation.
#include <cstdint>

struct canvas;
struct crit_x;
struct net_socket;

inline constexpr int traffic_samples = 20;
inline constexpr uint32_t traffic_interval_ms = 5000;
inline constexpr int16_t graph_width = 200;
inline constexpr int16_t graph_height = 50;

// Bytes relayed per interval, low 16 bits, read as signed: entries 0 to 18
// the last 19 completed intervals, oldest first; entry 19 the interval in
// progress, filled in when a graph is drawn.
extern int16_t traffic_history[traffic_samples];
// Guards byte_count while it is sampled, and traffic_history. Made by the
// collector when it starts (or by the first graph, should one come first).
extern crit_x* stats_lock;
// One graph at a time: the encoder's state is program-wide. Made on first use.
extern crit_x* graph_lock;

// The collector thread's body: empties the history, then every 5 seconds
// moves it on by one interval and takes byte_count into entry 18, clearing
// it. Never returns.
void collector_thread(uintptr_t argument);

// Draws the graph on a canvas of graph_width x graph_height: the title,
// and the history with byte_count as its interval in progress (taken into
// entry 19 under stats_lock, which must exist).
void draw_traffic_graph(canvas* c);

// Draws the graph and sends it on `socket` as a GIF (the caller has sent
// the header lines). Nothing is sent when the canvas cannot be allocated.
void send_graph(net_socket* socket);
