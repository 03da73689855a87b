#pragma once
// The encoder's output kept in memory: the whole stream, and each piece as
// it was handed to the writer; a sink can also refuse its pieces from a
// given one on, as a closed socket does.
#include <cstdint>
#include <vector>

#include "terminal/graph/gif.h"

namespace graph_test {

using bytes = std::vector<uint8_t>;

struct memory_sink {
    bytes stream;
    std::vector<bytes> pieces;
    int refuse_from = -1;  // index of the first piece refused; -1 takes every piece

    static int write(void* sink, const uint8_t* data, int length) {
        auto* self = static_cast<memory_sink*>(sink);
        if (self->refuse_from >= 0 && int(self->pieces.size()) >= self->refuse_from) return 0;
        self->pieces.emplace_back(data, data + length);
        self->stream.insert(self->stream.end(), data, data + length);
        return length;
    }
};

}  // namespace graph_test
