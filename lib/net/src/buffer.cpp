#include "net/buffer.h"

#include <cstring>

namespace {
constexpr size_t kDoublingLimit = 64 * 1024;
}  // namespace

NetBuffer::~NetBuffer() {
    delete[] buf_;
}

void NetBuffer::reserve_tail(size_t length) {
    if (capacity_ - end_ >= length) return;
    size_t used = size();
    if (begin_ > 0 && capacity_ - used >= length && begin_ >= used) {
        // Enough room once the live bytes move to the front, and moving them is cheap compared
        // with what was consumed since the last move.
        std::memmove(buf_, buf_ + begin_, used);
        begin_ = 0;
        end_ = used;
        return;
    }
    // Small buffers double; large ones grow by a quarter, since the old and the new block are
    // alive together while the bytes move.
    size_t wanted = used + length;
    size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity < wanted) {
        capacity = capacity < kDoublingLimit ? capacity * 2 : capacity + capacity / 4;
    }
    reallocate(capacity);
}

void NetBuffer::reallocate(size_t capacity) {
    size_t used = size();
    auto* fresh = new uint8_t[capacity];
    if (used > 0) std::memcpy(fresh, buf_ + begin_, used);
    delete[] buf_;
    buf_ = fresh;
    capacity_ = capacity;
    begin_ = 0;
    end_ = used;
}

void NetBuffer::reserve(size_t total) {
    if (total > capacity_) {
        reallocate(total);
    } else if (total > capacity_ - begin_) {
        std::memmove(buf_, buf_ + begin_, size());
        end_ -= begin_;
        begin_ = 0;
    }
}

void NetBuffer::append(const void* bytes, size_t length) {
    if (length == 0) return;
    reserve_tail(length);
    std::memcpy(buf_ + end_, bytes, length);
    end_ += length;
}

void NetBuffer::consume(size_t length) {
    if (length >= size()) {
        begin_ = end_ = 0;
    } else {
        begin_ += length;
    }
}

void NetBuffer::erase(size_t offset, size_t length) {
    if (offset >= size()) return;
    if (length >= size() - offset) {
        end_ = begin_ + offset;
        return;
    }
    std::memmove(data() + offset, data() + offset + length, size() - offset - length);
    end_ -= length;
}

std::span<uint8_t> NetBuffer::tail(size_t length) {
    reserve_tail(length);
    return {buf_ + end_, length};
}

void NetBuffer::shrink() {
    if (!empty()) return;
    delete[] buf_;
    buf_ = nullptr;
    capacity_ = begin_ = end_ = 0;
}
