// Standard output of firmware code. On the device printf, puts, putchar and the stream calls on
// stdout (fputs, fwrite, fputc, putc, fflush) write to the calling
// thread's standard output (its line buffer, then its write callback or the log). The host shares
// these functions with host code, so they are replaced here and route by caller: a firmware thread
// on the simulated CPU gets its thread's output; every other caller (the test framework, host
// threads, kernel tasks that are not TamoThreads) gets the C library's stdout as usual.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_kernel.h"
#include "thread/tamo_thread.h"

// The C library's own implementations of the stream calls replaced below, under their exported
// internal names; what host code writes goes there.
extern "C" {
int _IO_putc(int c, FILE* stream);
int _IO_fputs(const char* text, FILE* stream);
size_t _IO_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int _IO_fflush(FILE* stream);
}

namespace {

bool firmware_output() {
    return hostkernel::running_firmware_code() && tamo_thread_get_current();
}

int write_formatted(const char* format, va_list args) {
    char small[256];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (length < 0) return length;
    if (static_cast<size_t>(length) < sizeof(small)) {
        tamo_thread_stdout_write(small, static_cast<size_t>(length));
        return length;
    }
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, args);
    tamo_thread_stdout_write(large.data(), static_cast<size_t>(length));
    return length;
}

}  // namespace

extern "C" int vprintf(const char* format, va_list args) {
    if (firmware_output()) return write_formatted(format, args);
    return std::vfprintf(stdout, format, args);
}

extern "C" int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vprintf(format, args);
    va_end(args);
    return result;
}

extern "C" int puts(const char* text) {
    if (!firmware_output()) {
        if (std::fputs(text, stdout) < 0) return EOF;
        return std::fputc('\n', stdout) == EOF ? EOF : 1;
    }
    const size_t length = std::strlen(text);
    std::vector<char> line(text, text + length);
    line.push_back('\n');
    tamo_thread_stdout_write(line.data(), line.size());
    return 1;
}

namespace {

int put_byte(int c) {
    const char byte = static_cast<char>(c);
    tamo_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

}  // namespace

extern "C" int putchar(int c) {
    if (!firmware_output()) return std::fputc(c, stdout);
    return put_byte(c);
}

// The C library's optimised putchar is an inline putc on stdout.
extern "C" int putc(int c, FILE* stream) {
    if (stream != stdout || !firmware_output()) return _IO_putc(c, stream);
    return put_byte(c);
}

extern "C" int fputc(int c, FILE* stream) {
    if (stream != stdout || !firmware_output()) return _IO_putc(c, stream);
    return put_byte(c);
}

extern "C" int fputs(const char* text, FILE* stream) {
    if (stream != stdout || !firmware_output()) return _IO_fputs(text, stream);
    tamo_thread_stdout_write(text, std::strlen(text));
    return 1;
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if (stream != stdout || !firmware_output()) return _IO_fwrite(data, size, count, stream);
    if (size == 0 || count == 0) return 0;
    tamo_thread_stdout_write(static_cast<const char*>(data), size * count);
    return count;
}

// fflush(stdout) and fflush(NULL) also send the thread's pending line.
extern "C" int fflush(FILE* stream) {
    if ((stream == stdout || stream == nullptr) && firmware_output()) tamo_thread_stdout_flush();
    return _IO_fflush(stream);
}
