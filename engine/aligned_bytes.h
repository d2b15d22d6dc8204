// Memory aligned for the device: blocks that the platform can hand to it directly.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

// Every buffer of the engine is aligned to a page, which covers the sector sizes in use.
inline constexpr std::align_val_t pageAlignment{4096};

struct AlignedRelease {
    void operator()(unsigned char* bytes) const { ::operator delete(bytes, pageAlignment); }
};
using AlignedBytes = std::unique_ptr<unsigned char, AlignedRelease>;

// `size` bytes, as they come; empty when there is no memory for them.
inline AlignedBytes obtainAlignedBytes(std::size_t size) {
    return AlignedBytes(
        static_cast<unsigned char*>(::operator new(size, pageAlignment, std::nothrow)));
}
