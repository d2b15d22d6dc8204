// A volume's map of its blocks (Linux): FS_IOC_GETFSMAP for its free blocks and its
// journal, FS_IOC_FIEMAP for a file's extents, and the superblocks of ext4 and XFS where
// the map does not name the journal.
#include "platform/free_space_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/fsmap.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>

#include "platform/device_reader.h"
#include "platform/posix/block_device.h"
#include "platform/posix/descriptor.h"
#include "platform/kept_file_handle.h"
#include "platform/posix/mount_table.h"
#include "platform/posix/utf8.h"

namespace platform {

namespace {

// Joins ranges that touch or overlap; `ranges` in order of their offsets.
void appendJoined(std::vector<DeviceRange>& ranges, DeviceRange range) {
    if (range.bytes <= 0) return;
    if (!ranges.empty() && range.offset <= ranges.back().end()) {
        ranges.back().bytes = std::max(ranges.back().end(), range.end()) - ranges.back().offset;
        return;
    }
    ranges.push_back(range);
}

#ifdef __linux__

// The journal's owner in the map, as ext4 and XFS both name it.
constexpr std::uint64_t journalOwner = FMR_OWNER('X', 2);

constexpr std::uint32_t allOnes32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t allOnes64 = std::numeric_limits<std::uint64_t>::max();

// The device number as the map's records carry it (the kernel's new_encode_dev).
std::uint32_t mapDeviceNumber(dev_t device) {
    const auto majorNumber = static_cast<std::uint32_t>(major(device));
    const auto minorNumber = static_cast<std::uint32_t>(minor(device));
    return (minorNumber & 0xFF) | (majorNumber << 8) | ((minorNumber & ~0xFFu) << 12);
}

// Goes over the map's records from `low` to `high`; false, with errno, when the map
// cannot be read.
bool forEachRecord(int descriptor, const fsmap& low, const fsmap& high,
                   const std::function<void(const fsmap&, bool devices)>& take) {
    constexpr unsigned recordsPerCall = 512;
    const std::size_t size = sizeof(fsmap_head) + recordsPerCall * sizeof(fsmap);
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]());
    if (!buffer) {
        errno = ENOMEM;
        return false;
    }
    auto* head = reinterpret_cast<fsmap_head*>(buffer.get());
    head->fmh_count = recordsPerCall;
    head->fmh_keys[0] = low;
    head->fmh_keys[1] = high;
    for (;;) {
        if (::ioctl(descriptor, FS_IOC_GETFSMAP, head) != 0) return false;
        if (head->fmh_entries == 0) return true;
        const bool devices = (head->fmh_oflags & FMH_OF_DEV_T) != 0;
        for (unsigned i = 0; i < head->fmh_entries; ++i) take(head->fmh_recs[i], devices);
        const fsmap& last = head->fmh_recs[head->fmh_entries - 1];
        if ((last.fmr_flags & FMR_OF_LAST) != 0) return true;
        head->fmh_keys[0] = last;  // the next call goes on after the last record
    }
}

fsmap highestKey(std::uint32_t device, std::uint64_t physical) {
    fsmap key{};
    key.fmr_device = device;
    key.fmr_flags = allOnes32;
    key.fmr_physical = physical;
    key.fmr_owner = allOnes64;
    key.fmr_offset = allOnes64;
    return key;  // a length of 0: XFS takes no other in a high key
}

// Bytes aligned for reading the device straight into them.
struct AlignedRelease {
    void operator()(unsigned char* data) const { ::operator delete(data, std::align_val_t{4096}); }
};
using AlignedData = std::unique_ptr<unsigned char, AlignedRelease>;

AlignedData alignedData(std::size_t bytes) {
    return AlignedData(static_cast<unsigned char*>(::operator new(bytes, std::align_val_t{4096}, std::nothrow)));
}

// The device's first bytes, where the superblocks lie, and the device open for more.
struct DeviceStart {
    static constexpr std::size_t bytes = 65536;
    AlignedData data;
    DeviceReader reader;

    bool read(const std::wstring& device) {
        data = alignedData(bytes);
        return data && reader.open(device) &&
               reader.readAt(0, data.get(), bytes).bytes == static_cast<std::int64_t>(bytes);
    }
};

std::uint64_t littleEndian(const unsigned char* at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

std::uint64_t bigEndian(const unsigned char* at, int size) {
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 8) | at[i];
    return value;
}

// The extents of an ext4 extent tree whose node is at `node` (its header first), read
// further from the device where the tree has levels below; blocks of `blockBytes`.
void ext4TreeExtents(const unsigned char* node, const DeviceReader& reader, std::int64_t blockBytes,
                     int levelsLeft, std::vector<DeviceRange>& extents) {
    constexpr std::uint64_t extentMagic = 0xF30A;
    if (littleEndian(node, 2) != extentMagic || levelsLeft < 0) return;
    const auto entries = static_cast<int>(littleEndian(node + 2, 2));
    const auto depth = static_cast<int>(littleEndian(node + 6, 2));
    for (int i = 0; i < entries; ++i) {
        const unsigned char* entry = node + 12 + 12 * i;
        if (depth == 0) {
            std::uint64_t length = littleEndian(entry + 4, 2);
            if (length > 32768) length -= 32768;  // an unwritten extent: still the journal's
            const std::uint64_t start = (littleEndian(entry + 6, 2) << 32) | littleEndian(entry + 8, 4);
            extents.push_back({static_cast<std::int64_t>(start) * blockBytes,
                               static_cast<std::int64_t>(length) * blockBytes});
            continue;
        }
        const std::uint64_t child = (littleEndian(entry + 8, 2) << 32) | littleEndian(entry + 4, 4);
        const AlignedData block = alignedData(static_cast<std::size_t>(blockBytes));
        if (!block || reader.readAt(static_cast<std::int64_t>(child) * blockBytes, block.get(),
                                    static_cast<std::size_t>(blockBytes)).bytes != blockBytes) {
            return;
        }
        ext4TreeExtents(block.get(), reader, blockBytes, levelsLeft - 1, extents);
    }
}

// ext4 keeps a copy of its journal inode's extent tree root in the superblock (at
// 1024 on the device): the journal's blocks, where it lies on this device.
std::vector<DeviceRange> ext4Journal(const DeviceStart& start) {
    const unsigned char* super = start.data.get() + 1024;
    constexpr std::uint64_t ext4Magic = 0xEF53;
    constexpr std::uint64_t hasJournal = 0x4;
    constexpr std::uint64_t backupOfBlocks = 1;
    std::vector<DeviceRange> extents;
    if (littleEndian(super + 0x38, 2) != ext4Magic || (littleEndian(super + 0x5C, 4) & hasJournal) == 0 ||
        littleEndian(super + 0xE0, 4) == 0 || super[0xFD] != backupOfBlocks) {
        return extents;
    }
    const std::int64_t blockBytes = std::int64_t{1024} << littleEndian(super + 0x18, 4);
    ext4TreeExtents(super + 0x10C, start.reader, blockBytes, 4, extents);
    return extents;
}

// XFS's superblock (at 0) names its log's first block and its length, where the log
// lies on this device (an external log: first block 0).
std::vector<DeviceRange> xfsJournal(const DeviceStart& start) {
    const unsigned char* super = start.data.get();
    constexpr std::uint64_t xfsMagic = 0x58465342;  // "XFSB"
    if (bigEndian(super, 4) != xfsMagic) return {};
    const std::uint64_t blockBytes = bigEndian(super + 4, 4);
    const std::uint64_t logStart = bigEndian(super + 48, 8);
    const std::uint64_t groupBlocks = bigEndian(super + 84, 4);
    const std::uint64_t logBlocks = bigEndian(super + 96, 4);
    const int groupBits = super[124];
    if (logStart == 0 || groupBits >= 64) return {};
    const std::uint64_t group = logStart >> groupBits;
    const std::uint64_t inGroup = logStart & ((std::uint64_t{1} << groupBits) - 1);
    return {{static_cast<std::int64_t>((group * groupBlocks + inGroup) * blockBytes),
             static_cast<std::int64_t>(logBlocks * blockBytes)}};
}

std::optional<std::vector<FileExtent>> extentsOf(int descriptor, SystemError* error) {
    constexpr unsigned extentsPerCall = 256;
    const std::size_t size = sizeof(fiemap) + extentsPerCall * sizeof(fiemap_extent);
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer) {
        if (error) *error = {ENOMEM};
        return std::nullopt;
    }
    // Where a file's bytes lie is not known of these, or they are not stored as they are.
    constexpr std::uint32_t notAsWritten =
        FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
        FIEMAP_EXTENT_DATA_ENCRYPTED | FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE |
        FIEMAP_EXTENT_DATA_TAIL | FIEMAP_EXTENT_UNWRITTEN;
    std::vector<FileExtent> extents;
    auto* map = reinterpret_cast<fiemap*>(buffer.get());
    for (std::uint64_t from = 0, call = 0;; ++call) {
        std::memset(buffer.get(), 0, size);
        map->fm_start = from;
        map->fm_length = FIEMAP_MAX_OFFSET - from;
        map->fm_flags = call == 0 ? FIEMAP_FLAG_SYNC : 0;
        map->fm_extent_count = extentsPerCall;
        if (::ioctl(descriptor, FS_IOC_FIEMAP, map) != 0) {
            if (error) *error = {errno};
            return std::nullopt;
        }
        if (map->fm_mapped_extents == 0) break;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & notAsWritten) != 0) continue;
            extents.push_back({static_cast<std::int64_t>(extent.fe_logical),
                               {static_cast<std::int64_t>(extent.fe_physical),
                                static_cast<std::int64_t>(extent.fe_length)}});
        }
        const fiemap_extent& last = map->fm_extents[map->fm_mapped_extents - 1];
        if ((last.fe_flags & FIEMAP_EXTENT_LAST) != 0) break;
        from = last.fe_logical + last.fe_length;
    }
    return extents;
}

#endif  // __linux__

}  // namespace

std::optional<std::vector<FileExtent>> fileExtents(const std::wstring& path, SystemError* error) {
#ifdef __linux__
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) {
        if (error) *error = {EINVAL};
        return std::nullopt;
    }
    const posix::Descriptor file = posix::openRetryingInterrupts(bytes.c_str(), O_RDONLY | O_NOFOLLOW);
    if (!file.valid()) {
        if (error) *error = {errno};
        return std::nullopt;
    }
    return extentsOf(file.get(), error);
#else
    if (error) *error = {ENOTSUP};
    (void)path;
    return std::nullopt;
#endif
}

std::optional<std::vector<FileExtent>> fileExtents(const KeptFile& kept, SystemError* error) {
#ifdef __linux__
    if (!kept.isOpen()) {
        if (error) *error = {EBADF};
        return std::nullopt;
    }
    return extentsOf(static_cast<int>(KeptFileHandle::of(kept)), error);
#else
    if (error) *error = {ENOTSUP};
    (void)kept;
    return std::nullopt;
#endif
}

VolumeMap::~VolumeMap() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

SystemAnswer VolumeMap::open(const std::wstring& path) {
#ifdef __linux__
    std::string bytes;
    if (!posix::toSystemBytes(path, bytes)) return SystemAnswer::no("the path cannot be given to the system");
    posix::Descriptor opened = posix::openRetryingInterrupts(bytes.c_str(), O_RDONLY);
    if (!opened.valid()) {
        return SystemAnswer::no("cannot open " + posix::toDisplayUtf8(path) + ": " + std::strerror(errno));
    }
    struct stat status{};
    struct statvfs space{};
    if (::fstat(opened.get(), &status) != 0 || ::fstatvfs(opened.get(), &space) != 0) {
        return SystemAnswer::no(std::string("cannot read what holds it: ") + std::strerror(errno));
    }
    const std::optional<posix::MountEntry> mount = posix::mountOf(bytes, status.st_dev);
    fileSystem_ = mount ? mount->fileSystem : "the file system";
    // Asked for no records, the map answers how many it has, or that it has none.
    fsmap_head count{};
    count.fmh_keys[1] = highestKey(allOnes32, allOnes64);
    if (::ioctl(opened.get(), FS_IOC_GETFSMAP, &count) != 0) {
        return SystemAnswer::no(fileSystem_ + " cannot list its free blocks (FS_IOC_GETFSMAP: " +
                                std::strerror(errno) + "); ext4 and XFS can");
    }
    const std::string name = posix::blockDeviceName(bytes);
    struct stat node{};
    const std::string device = "/dev/" + name;
    if (name.empty() || ::stat(device.c_str(), &node) != 0 || !S_ISBLK(node.st_mode) ||
        node.st_rdev != status.st_dev) {
        return SystemAnswer::no("no block device beneath " + fileSystem_ + " here to read");
    }
    device_ = posix::fromSystemBytes(device);
    deviceNumber_ = mapDeviceNumber(status.st_dev);
    blockBytes_ = static_cast<std::int64_t>(space.f_frsize > 0 ? space.f_frsize : space.f_bsize);
    handle_ = opened.release();
    return SystemAnswer::yes();
#else
    (void)path;
    return SystemAnswer::no("this system has no map of a volume's free blocks");
#endif
}

std::optional<std::vector<DeviceRange>> VolumeMap::freeRanges() const {
    return freeRanges({0, std::numeric_limits<std::int64_t>::max()});
}

std::optional<std::vector<DeviceRange>> VolumeMap::freeRanges(DeviceRange within) const {
#ifdef __linux__
    if (handle_ < 0) {
        error_ = EBADF;
        return std::nullopt;
    }
    const bool whole = within.offset == 0 && within.bytes == std::numeric_limits<std::int64_t>::max();
    fsmap low{};
    fsmap high = highestKey(allOnes32, allOnes64);
    if (!whole) {
        // A device of the keys that is not this one would let the query run from the
        // start, or to the end, of this one.
        low.fmr_device = deviceNumber_;
        low.fmr_physical = static_cast<std::uint64_t>(within.offset);
        high = highestKey(deviceNumber_, static_cast<std::uint64_t>(within.end() - 1));
    }
    std::vector<DeviceRange> ranges;
    const bool read = forEachRecord(static_cast<int>(handle_), low, high, [&](const fsmap& record, bool devices) {
        if (record.fmr_owner != FMR_OWN_FREE || (devices && record.fmr_device != deviceNumber_)) return;
        const std::int64_t start = std::max(within.offset, static_cast<std::int64_t>(record.fmr_physical));
        const std::int64_t end = std::min(within.end(), static_cast<std::int64_t>(record.fmr_physical + record.fmr_length));
        if (end > start) appendJoined(ranges, {start, end - start});
    });
    if (!read) {
        error_ = errno;
        return std::nullopt;
    }
    return ranges;
#else
    (void)within;
    error_ = ENOTSUP;
    return std::nullopt;
#endif
}

std::vector<DeviceRange> VolumeMap::journal() const {
    std::vector<DeviceRange> ranges;
#ifdef __linux__
    if (handle_ < 0) return ranges;
    forEachRecord(static_cast<int>(handle_), fsmap{}, highestKey(allOnes32, allOnes64),
                  [&](const fsmap& record, bool devices) {
                      if (record.fmr_owner != journalOwner || (devices && record.fmr_device != deviceNumber_)) return;
                      appendJoined(ranges, {static_cast<std::int64_t>(record.fmr_physical),
                                            static_cast<std::int64_t>(record.fmr_length)});
                  });
    if (!ranges.empty()) return ranges;
    DeviceStart start;
    if (!start.read(device_)) return ranges;
    std::vector<DeviceRange> found = ext4Journal(start);
    if (found.empty()) found = xfsJournal(start);
    std::sort(found.begin(), found.end(), [](const DeviceRange& a, const DeviceRange& b) { return a.offset < b.offset; });
    for (const DeviceRange& range : found) appendJoined(ranges, range);
#endif
    return ranges;
}

}  // namespace platform
