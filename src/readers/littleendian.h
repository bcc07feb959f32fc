/*
 * Assembles integers by shifting single bytes, so neither the processor's byte order nor alignment
 * matters; the fixed-width readers share one loop.
 */
#pragma once

// Numbers stored least significant byte first, as BMP and ICO store them.

#include <cstddef>
#include <cstdint>
#include <span>

namespace imagetotxtlib {

// The caller keeps at + size within bytes, and size to 4 at most.
inline std::uint32_t littleendian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // From the last byte down: 34 12 gives 0x12, then 0x1234.
    for (std::size_t i = size; i-- > 0;) value = value << 8 | bytes[at + i];
    return value;
}
inline std::uint16_t uint16at(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(littleendian(bytes, at, 2));
}
inline std::uint32_t uint32at(std::span<const std::uint8_t> bytes, std::size_t at) { return littleendian(bytes, at, 4); }
inline std::int32_t int32at(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Same bits, read as signed: FF FF FF FF gives -1.
    return static_cast<std::int32_t>(uint32at(bytes, at));
}

}  // namespace imagetotxtlib
