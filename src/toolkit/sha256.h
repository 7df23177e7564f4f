// SHA-256 (FIPS 180-4), the digest that sha256sum writes: fed in pieces of any
// size, read once at the end.  Portable code, the same in every flavor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace toolkit {

class Sha256 {
public:
    Sha256() { reset(); }

    // Starts a new digest.
    void reset();

    // Adds `size` bytes to the message.
    void update(const void* data, std::size_t size);

    // The digest of everything added since the last reset(), as 64 lower-case
    // hexadecimal digits (the form sha256sum prints).  Starts a new digest.
    std::string hex_digest();

private:
    void compress(const unsigned char* block);

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> pending_;  // the bytes of an unfinished block
    std::size_t pending_size_ = 0;
    std::uint64_t length_ = 0;  // bytes added so far
};

}  // namespace toolkit
