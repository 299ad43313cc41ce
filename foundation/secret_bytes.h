// Wiping of memory that held a secret, and a byte buffer that does it itself.
// Portable (no windows.h) so pure code that touches tokens can use it too.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace qor {

// Overwrites size bytes with zeros in a way the optimiser may not drop even
// when the memory is freed right afterwards.
inline void secure_wipe(void* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return;
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

// Zeroes the string's whole buffer (its capacity, not only its size, since a
// shorter value may sit over the remains of a longer one) and empties it.
inline void wipe_string(std::string& text) noexcept {
    text.resize(text.capacity());
    secure_wipe(text.data(), text.size());
    text.clear();
}

// A fixed-size, move-only byte buffer that zeroes itself before it is
// released. It never reallocates, so no stale copy of the bytes is left behind.
class SecretBytes {
public:
    SecretBytes() noexcept = default;
    explicit SecretBytes(std::size_t size) : data_(size ? new unsigned char[size]() : nullptr), size_(size) {}
    SecretBytes(const void* data, std::size_t size) : SecretBytes(size) {
        if (size) std::memcpy(data_, data, size);
    }
    explicit SecretBytes(std::string_view bytes) : SecretBytes(bytes.data(), bytes.size()) {}

    SecretBytes(SecretBytes&& other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    SecretBytes& operator=(SecretBytes&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = other.data_;
            size_ = other.size_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() { reset(); }

    // Moves the bytes of a string in and wipes the string.
    static SecretBytes take(std::string& text) {
        SecretBytes out(text);
        wipe_string(text);
        return out;
    }

    void reset() noexcept {
        secure_wipe(data_, size_);
        delete[] data_;
        data_ = nullptr;
        size_ = 0;
    }

    unsigned char* data() noexcept { return data_; }
    const unsigned char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    unsigned char& operator[](std::size_t i) noexcept { return data_[i]; }
    unsigned char operator[](std::size_t i) const noexcept { return data_[i]; }
    std::string_view view() const noexcept {
        return {reinterpret_cast<const char*>(data_), size_};
    }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace qor
