/*
 * Verifies the page structure of a Berkeley DB hash file through an open descriptor and counts its
 * record keys. The metadata page comes first, because it gives the byte order, page size and last
 * page number that every later step depends on. The remaining pages are then read in batches; each
 * one's header is kept in a table indexed by page number, while hash pages also add to the key
 * count and to a list of items stored off the page. Overflow chains are followed last, from that
 * table alone, since a chain may lead to pages before or after the one that refers to it. The
 * first inconsistency ends the check with a fault text.
 */
#include "packages/berkeley_db.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zu_live {

namespace {

// The on-disk layout of Berkeley DB pages, as its format fixes it.
constexpr std::uint32_t kHashMagic = 0x061561;
constexpr std::uint32_t kMinHashVersion = 7;
constexpr std::uint32_t kMaxHashVersion = 10;
constexpr std::uint32_t kMinPageSize = 512;
constexpr std::uint32_t kMaxPageSize = 65536;
constexpr std::size_t kPageHeaderBytes = 26;  // lsn, pgno, prev, next, entries, hf_offset, level, type
constexpr std::size_t kMetaBytes = 72;
// Offsets in a page header, and in the metadata page.
constexpr std::size_t kPgnoAt = 8, kPrevAt = 12, kNextAt = 16, kEntriesAt = 20, kHfOffsetAt = 22, kTypeAt = 25;
constexpr std::size_t kMagicAt = 12, kVersionAt = 16, kPageSizeAt = 20, kLastPgnoAt = 32;
// Page types.
constexpr std::uint8_t kInvalidPage = 0, kHashUnsortedPage = 2, kOverflowPage = 7, kHashMetaPage = 8, kHashPage = 13;
// Item types of hash pages.
constexpr std::uint8_t kKeyData = 1, kDuplicate = 2, kOffPage = 3, kOffDuplicate = 4;
constexpr std::size_t kOffPageBytes = 12;  // type, 3 unused, pgno, total length
constexpr std::size_t kOffDuplicateBytes = 8;
constexpr std::size_t kRecordNumberBytes = 4;
// With 4096-byte pages a batch is 1 MiB, and with the largest accepted pages it is 16 MiB.
constexpr std::size_t kPagesPerRead = 256;

struct PageHeader {
    std::uint8_t type = 0;
    std::uint32_t prev = 0;
    std::uint32_t next = 0;
    std::uint16_t length = 0;  // on an overflow page, the bytes it holds
};

// A key or value kept outside its hash page: the first page of its overflow chain and the total
// bytes that chain must hold.
struct OffPageItem {
    std::uint32_t page;
    std::uint32_t length;
};

// The file's numbers, in the byte order its magic number shows.
class Reader {
public:
    explicit Reader(bool swapped) : swapped_(swapped) {}
    std::uint32_t u32(const unsigned char* at) const {
        std::uint32_t value;
        // Copied rather than read through a cast pointer, since items can start at odd offsets.
        std::memcpy(&value, at, sizeof value);
        return swapped_ ? __builtin_bswap32(value) : value;
    }
    std::uint16_t u16(const unsigned char* at) const {
        std::uint16_t value;
        std::memcpy(&value, at, sizeof value);
        return swapped_ ? __builtin_bswap16(value) : value;
    }

private:
    bool swapped_;
};

// Fills the whole buffer or fails. pread may deliver less than asked, so the loop continues from
// what has arrived; an interrupted call is repeated, and end of file before `size` bytes counts as
// failure. The descriptor's own position is not moved.
bool readFully(int fd, unsigned char* buffer, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

std::string pageFault(std::uint32_t page, const std::string& what) {
    return "page " + std::to_string(page) + " " + what;
}

// The items of one hash page: their offsets lie between the index and the page's end, each
// of a known type and large enough for it; off-page items are collected, record keys
// counted.
bool checkHashPage(const Reader& reader, const unsigned char* page, std::uint32_t number, std::uint32_t pageSize,
                   std::uint32_t lastPage, std::vector<OffPageItem>& offPage, std::size_t& records,
                   std::string& fault) {
    const std::uint16_t entries = reader.u16(page + kEntriesAt);
    const std::uint16_t freeStart = reader.u16(page + kHfOffsetAt);
    const std::size_t indexEnd = kPageHeaderBytes + 2u * entries;
    // Items come in key and value pairs, so their count is even. The index grows up from the
    // header and the items lie above freeStart: with 4 entries the index ends at 26 + 8 = 34, and
    // freeStart may not be lower.
    if (entries % 2 != 0 || indexEnd > freeStart || freeStart > pageSize) {
        fault = pageFault(number, "has a damaged item index");
        return false;
    }
    std::vector<std::uint16_t> offsets(entries);
    for (std::size_t i = 0; i < entries; ++i) offsets[i] = reader.u16(page + kPageHeaderBytes + 2 * i);
    std::vector<std::uint16_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        fault = pageFault(number, "has overlapping items");
        return false;
    }
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint16_t offset = offsets[i];
        // Items carry no length on the page, so one reaches up to the next higher offset, or to
        // the page's end. On a 4096-byte page with offsets 4000 and 3900, the lengths are 96 and
        // 100. An offset beyond the page would make the subtraction wrap, which is why the bounds
        // are tested before the length is used.
        const auto above = std::upper_bound(sorted.begin(), sorted.end(), offset);
        const std::size_t length = (above == sorted.end() ? pageSize : *above) - offset;
        if (offset < freeStart || offset >= pageSize) {
            fault = pageFault(number, "has an item outside its bounds");
            return false;
        }
        const std::uint8_t type = page[offset];
        const bool isKey = i % 2 == 0;
        // An off-page item too short for its fields does not match here and ends in the unknown
        // type fault below, as does a duplicate type in a key's place.
        if (type == kOffPage && length >= kOffPageBytes) {
            const std::uint32_t target = reader.u32(page + offset + 4);
            const std::uint32_t total = reader.u32(page + offset + 8);
            if (target == 0 || target > lastPage || total == 0) {
                fault = pageFault(number, "points to a page that is not there");
                return false;
            }
            offPage.push_back({target, total});
        } else if (type == kOffDuplicate && !isKey && length >= kOffDuplicateBytes) {
            // Only the range of the target is checked here; it is not added to offPage, so no
            // chain is followed from it.
            const std::uint32_t target = reader.u32(page + offset + 4);
            if (target == 0 || target > lastPage) {
                fault = pageFault(number, "points to a page that is not there");
                return false;
            }
        } else if (type != kKeyData && !(type == kDuplicate && !isKey)) {
            fault = pageFault(number, "has an item of unknown type " + std::to_string(type));
            return false;
        }
        if (!isKey) continue;
        // A key whose data is the four-byte number 0 is not counted as a record. The length is
        // compared first, so the number is read only from an item that holds it; zero reads the
        // same in either byte order.
        const bool counter = type == kKeyData && length == 1 + kRecordNumberBytes && reader.u32(page + offset + 1) == 0;
        if (!counter) ++records;
    }
    return true;
}

// Each off-page item's chain of overflow pages: every page of it is an overflow page, the
// chain ends, and its pages hold the item's length.
bool checkOverflowChains(const std::vector<PageHeader>& pages, const std::vector<OffPageItem>& items,
                         std::string& fault) {
    for (const OffPageItem& item : items) {
        // Summed in 64 bits, as the pages of a long chain can hold more than 32 bits can count.
        std::uint64_t held = 0;
        std::uint32_t page = item.page;
        for (std::size_t steps = 0; page != 0; ++steps) {
            // A chain without a loop cannot have more steps than the file has pages, so the step
            // limit ends one that runs in a circle.
            if (page >= pages.size() || pages[page].type != kOverflowPage || steps >= pages.size()) {
                fault = pageFault(item.page, "starts a damaged chain of overflow pages");
                return false;
            }
            held += pages[page].length;
            page = pages[page].next;
        }
        // With 4096-byte pages, each holding up to 4070 bytes after the header, an item of 10000
        // bytes could be spread as 4070 + 4070 + 1860.
        if (held != item.length) {
            fault = pageFault(item.page, "starts a chain of overflow pages that holds " + std::to_string(held) +
                                             " of its " + std::to_string(item.length) + " bytes");
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns true if the whole structure holds together; otherwise `fault` says why, and `records`
// may contain the count of only the pages checked so far.
bool verifyBerkeleyHash(int fd, std::size_t& records, std::string& fault) {
    records = 0;
    struct stat info {};
    unsigned char meta[kMetaBytes];
    if (fstat(fd, &info) != 0 || !readFully(fd, meta, sizeof meta, 0)) {
        fault = "it is not a Berkeley DB database: it is too short";
        return false;
    }
    const Reader native(false);
    // A magic number that does not match natively is taken as a sign of the other byte order. The
    // test below reads it again through the chosen reader, so a file that matches in neither order
    // is refused.
    const bool swapped = native.u32(meta + kMagicAt) != kHashMagic;
    const Reader reader(swapped);
    const std::uint32_t version = reader.u32(meta + kVersionAt);
    const std::uint32_t pageSize = reader.u32(meta + kPageSizeAt);
    const std::uint32_t lastPage = reader.u32(meta + kLastPgnoAt);
    if (reader.u32(meta + kMagicAt) != kHashMagic || meta[kTypeAt] != kHashMetaPage) {
        fault = "it is not a Berkeley DB hash database";
        return false;
    }
    // A power of two has a single bit set, so 4096 & 4095 is 0, whereas 6144 & 6143 leaves 4096.
    if (version < kMinHashVersion || version > kMaxHashVersion || pageSize < kMinPageSize ||
        pageSize > kMaxPageSize || (pageSize & (pageSize - 1)) != 0) {
        fault = "its metadata page is damaged";
        return false;
    }
    // Widened before adding 1, so that the largest page number does not wrap to 0. Comparing with
    // the file's size also keeps a damaged page number from sizing the table below beyond what the
    // file can back. A file may be longer than needed, but only by whole pages.
    const std::uint64_t needed = (std::uint64_t{lastPage} + 1) * pageSize;
    if (static_cast<std::uint64_t>(info.st_size) < needed || info.st_size % pageSize != 0) {
        fault = "it is cut short: " + std::to_string(info.st_size) + " bytes, where its " +
                std::to_string(std::uint64_t{lastPage} + 1) + " pages take " + std::to_string(needed);
        return false;
    }
    // Indexed by page number. Entry 0, the metadata page, keeps its default, as a link to page 0
    // means the end of a chain.
    std::vector<PageHeader> pages(std::size_t{lastPage} + 1);
    std::vector<OffPageItem> offPage;
    std::vector<unsigned char> buffer(std::size_t{pageSize} * kPagesPerRead);
    // Starts after the metadata page. With a last page of 600 the batches begin at 1, 257 and 513,
    // and the last one has 88 pages.
    for (std::uint32_t first = 1; first <= lastPage; first += kPagesPerRead) {
        const std::uint32_t count = std::min<std::uint32_t>(kPagesPerRead, lastPage - first + 1);
        if (!readFully(fd, buffer.data(), std::size_t{count} * pageSize, static_cast<off_t>(first) * pageSize)) {
            fault = "it is cut short: page " + std::to_string(first) + " cannot be read";
            return false;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t number = first + i;
            const unsigned char* page = buffer.data() + std::size_t{i} * pageSize;
            PageHeader& header = pages[number];
            header.type = page[kTypeAt];
            header.prev = reader.u32(page + kPrevAt);
            header.next = reader.u32(page + kNextAt);
            header.length = reader.u16(page + kHfOffsetAt);
            const std::uint32_t own = reader.u32(page + kPgnoAt);
            // A page allocated but never written is all zeros, its own number 0 too.
            if (own != number && !(header.type == kInvalidPage && own == 0)) {
                fault = pageFault(number, "says it is page " + std::to_string(own));
                return false;
            }
            if (header.type == kHashPage || header.type == kHashUnsortedPage) {
                if (!checkHashPage(reader, page, number, pageSize, lastPage, offPage, records, fault)) return false;
            } else if (header.type == kOverflowPage) {
                // A next page of 0 passes, as it ends the chain. Whether a linked page is itself
                // an overflow page can be told only once all headers are in the table.
                if (header.length > pageSize - kPageHeaderBytes || header.next > lastPage) {
                    fault = pageFault(number, "is a damaged overflow page");
                    return false;
                }
            } else if (header.type != kInvalidPage) {
                fault = pageFault(number, "has the unknown type " + std::to_string(header.type));
                return false;
            }
        }
    }
    return checkOverflowChains(pages, offPage, fault);
}

}  // namespace zu_live
