// Texts that the libraries hand to a caller's buffer: formatted piece by piece the way snprintf
// writes, truncated to the buffer and always terminated when it has room for anything, while
// the whole text's length is counted, so that a caller may ask for the length first (a null
// buffer of size 0) and then for the text. No heap: the libraries report failures as statuses
// and throw nothing, and a text about an allocation that failed must not need one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace velmor::detail {

class text_out {
  public:
    text_out(char *text, std::size_t size) noexcept : text_(text), size_(size) {
        if (text_ != nullptr && size_ > 0) text_[0] = '\0';
    }

    // Appends printf-formatted text.
    __attribute__((format(printf, 2, 3))) text_out &add(const char *format, ...) noexcept {
        char *at = nullptr;
        std::size_t room = 0;
        if (text_ != nullptr && length_ < size_) {
            at = text_ + length_;
            room = size_ - length_;
        }
        std::va_list args;
        va_start(args, format);
        const int written = std::vsnprintf(at, room, format, args);
        va_end(args);
        if (written > 0) length_ += static_cast<std::size_t>(written);
        return *this;
    }

    // "176.9 GiB", "512 bytes", "1 byte": a byte count in the largest binary unit that keeps it
    // at least 1 once rounded to a tenth (1048575 bytes are "1.0 MiB", not "1024.0 KiB").
    text_out &bytes(uint64_t count) noexcept {
        static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
        constexpr int last = 4;
        double value = static_cast<double>(count);
        int unit = 0;
        while (value >= 1024.0 && unit < last) {
            value /= 1024.0;
            ++unit;
        }
        if (unit == 0)
            return add("%llu %s", static_cast<unsigned long long>(count),
                       count == 1 ? "byte" : "bytes");
        auto tenths = static_cast<unsigned long long>(value * 10.0 + 0.5);
        if (tenths >= 10240 && unit < last) {
            ++unit;
            tenths = static_cast<unsigned long long>(value / 1024.0 * 10.0 + 0.5);
        }
        return add("%llu.%llu %s", tenths / 10, tenths % 10, units[unit]);
    }

    // A number as printf's "%g" writes it to `digits` significant digits, NaN without a sign.
    text_out &g(double value, int digits = 6) noexcept {
        if (value != value) return add("nan");
        return add("%.*g", digits, value);
    }

    // The whole text's length, whatever fitted.
    [[nodiscard]] std::size_t length() const noexcept { return length_; }

  private:
    char *text_;
    std::size_t size_;
    std::size_t length_ = 0;
};

}  // namespace velmor::detail
