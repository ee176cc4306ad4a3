// A byte buffer with cheap removal from the front, used for the receive and send queues of
// connections. Owner thread of the connection only. Allocation failure is fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

class NetBuffer {
  public:
    NetBuffer() = default;
    ~NetBuffer();
    NetBuffer(const NetBuffer&) = delete;
    NetBuffer& operator=(const NetBuffer&) = delete;

    const uint8_t* data() const { return buf_ + begin_; }
    uint8_t* data() { return buf_ + begin_; }
    size_t size() const { return end_ - begin_; }
    bool empty() const { return end_ == begin_; }
    size_t capacity() const { return capacity_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(data()), size()}; }
    std::span<const uint8_t> span() const { return {data(), size()}; }

    void append(const void* bytes, size_t length);
    void append(std::string_view text) { append(text.data(), text.size()); }
    // Removes `length` bytes from the front (all of them when `length` is larger).
    void consume(size_t length);
    // Removes `length` bytes starting at `offset`.
    void erase(size_t offset, size_t length);
    void clear() { begin_ = end_ = 0; }
    // Makes room for `length` more bytes at the end and returns it; commit() what was written.
    std::span<uint8_t> tail(size_t length);
    void commit(size_t length) { end_ += length; }
    // Makes the capacity at least `total` bytes in one step. Callers that know how large a
    // message will be reserve it up front: growing in steps would hold the old and the new
    // block at once, twice the memory for a large message.
    void reserve(size_t total);
    // Gives the memory back when the buffer is empty.
    void shrink();

  private:
    void reserve_tail(size_t length);
    void reallocate(size_t capacity);

    uint8_t* buf_ = nullptr;
    size_t capacity_ = 0;
    size_t begin_ = 0;
    size_t end_ = 0;
};
