/*
 * Finds one named section in an ELF64 file and copies out its bytes. ElfFile works in four steps
 * that must run in order: open measures the file, readHeader settles the byte order,
 * readSectionHeaders loads the table, and find looks the name up in it. The steps hand their
 * results on in size_, swap_, header_, sections_ and stringsIndex_. A step that fails writes the
 * error text and returns false, which ends the chain in zcReadElfSection.
 */
#include "zucollect_elf.h"

#include <elf.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Section contents larger than this are not version texts; refusing them keeps a damaged
// header from making the reader allocate the size it claims.
constexpr std::uint64_t kMaxSectionBytes = 1 << 20;

class ElfFile {
public:
    ElfFile(const std::string& path, std::string& error) : path_(path), error_(error) {}

    bool open() {
        file_.open(path_, std::ios::binary);
        if (!file_.is_open()) {
            return fail(std::string("cannot open: ") + std::strerror(errno));
        }
        file_.seekg(0, std::ios::end);
        const std::streamoff end = file_.tellg();
        // tellg gives -1 on failure, which as an unsigned size would let the range checks in
        // readAt pass.
        if (end < 0) {
            return fail("cannot read the file's length");
        }
        size_ = static_cast<std::uint64_t>(end);
        return true;
    }

    bool readHeader() {
        unsigned char ident[EI_NIDENT] = {};
        if (!readAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
            return fail("not an ELF file");
        }
        if (ident[EI_CLASS] != ELFCLASS64) {
            return fail("not a 64-bit ELF file");
        }
        if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB) {
            return fail("unknown ELF byte order");
        }
        // Swapping depends on whether file and host differ, not on either order alone: a
        // big-endian file on a big-endian host is read as it stands.
        swap_ = (ident[EI_DATA] == ELFDATA2LSB) != hostIsLittleEndian();
        if (!readAt(0, &header_, sizeof header_)) {
            return fail("truncated ELF header");
        }
        // Only the fields used later are converted; the rest of header_ stays in the file's byte
        // order.
        header_.e_shoff = fix(header_.e_shoff);
        header_.e_shentsize = fix(header_.e_shentsize);
        header_.e_shnum = fix(header_.e_shnum);
        header_.e_shstrndx = fix(header_.e_shstrndx);
        return true;
    }

    // The section header table; the extended forms keep the count in section 0's sh_size
    // and the name table's index in its sh_link.
    bool readSectionHeaders() {
        if (header_.e_shoff == 0) {
            return fail("no section header table");
        }
        // Larger entries are allowed, since readSection steps by e_shentsize and reads only the
        // known part. The check also keeps the division below from dividing by zero.
        if (header_.e_shentsize < sizeof(Elf64_Shdr)) {
            return fail("bad section header size");
        }
        Elf64_Shdr first{};
        if (!readSection(0, first)) {
            return false;
        }
        std::uint64_t count = header_.e_shnum;
        if (count == 0) {
            count = first.sh_size;
        }
        stringsIndex_ = header_.e_shstrndx == SHN_XINDEX ? first.sh_link : header_.e_shstrndx;
        // Reading section 0 has proved that e_shoff lies within the file, so the subtraction
        // cannot wrap. With 1000 bytes left and 64-byte entries at most 15 headers fit, and a
        // larger count is refused before resize allocates for it.
        if (count == 0 || count > (size_ - header_.e_shoff) / header_.e_shentsize) {
            return fail("section header table outside the file");
        }
        sections_.resize(count);
        sections_[0] = first;
        for (std::uint64_t i = 1; i < count; ++i) {
            if (!readSection(i, sections_[i])) {
                return false;
            }
        }
        if (stringsIndex_ >= count) {
            return fail("bad section name table index");
        }
        return true;
    }

    bool find(const std::string& name, std::string& contents) {
        std::string names;
        if (!contentsOf(sections_[stringsIndex_], names)) {
            return false;
        }
        // A name offset past the table is skipped. The terminator that c_str() adds stops strcmp
        // even when the table's last name lacks its own.
        for (const Elf64_Shdr& section : sections_) {
            if (section.sh_name < names.size() &&
                std::strcmp(names.c_str() + section.sh_name, name.c_str()) == 0) {
                if (section.sh_type == SHT_NOBITS) {
                    return fail("section " + name + " has no contents in the file");
                }
                return contentsOf(section, contents);
            }
        }
        return fail("no section " + name);
    }

private:
    static bool hostIsLittleEndian() {
        const std::uint16_t probe = 1;
        unsigned char first = 0;
        std::memcpy(&first, &probe, 1);
        return first == 1;
    }

    // Reverses the bytes of a whole field, so T must be the field's own type: 64 stored as the
    // 16-bit bytes 00 40 reads as 0x4000 on a little-endian host and comes back as 0x0040.
    template <typename T>
    T fix(T value) const {
        if (!swap_) {
            return value;
        }
        T swapped{};
        auto* from = reinterpret_cast<const unsigned char*>(&value);
        auto* to = reinterpret_cast<unsigned char*>(&swapped);
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            to[i] = from[sizeof(T) - 1 - i];
        }
        return swapped;
    }

    bool readAt(std::uint64_t offset, void* target, std::uint64_t length) {
        // Comparing with size_ - offset avoids the sum offset + length, which could wrap for
        // values from a damaged header.
        if (offset > size_ || length > size_ - offset) {
            return false;
        }
        // An earlier short read leaves the stream in a failed state, in which seekg and read would
        // do nothing.
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(offset));
        file_.read(static_cast<char*>(target), static_cast<std::streamsize>(length));
        return static_cast<std::uint64_t>(file_.gcount()) == length;
    }

    bool readSection(std::uint64_t index, Elf64_Shdr& section) {
        const std::uint64_t offset = header_.e_shoff + index * header_.e_shentsize;
        if (offset < header_.e_shoff || !readAt(offset, &section, sizeof section)) {
            return fail("section header table outside the file");
        }
        section.sh_name = fix(section.sh_name);
        section.sh_type = fix(section.sh_type);
        section.sh_offset = fix(section.sh_offset);
        section.sh_size = fix(section.sh_size);
        section.sh_link = fix(section.sh_link);
        return true;
    }

    bool contentsOf(const Elf64_Shdr& section, std::string& contents) {
        // The limit is tested before assign allocates. It holds for the name table too, and a
        // section of size 0 gives an empty string.
        if (section.sh_size > kMaxSectionBytes) {
            return fail("section too large");
        }
        contents.assign(section.sh_size, '\0');
        if (!readAt(section.sh_offset, contents.data(), section.sh_size)) {
            return fail("section contents outside the file");
        }
        return true;
    }

    bool fail(const std::string& what) {
        error_ = path_ + ": " + what;
        return false;
    }

    const std::string path_;
    std::string& error_;
    std::ifstream file_;
    std::uint64_t size_ = 0;
    bool swap_ = false;
    Elf64_Ehdr header_{};
    std::vector<Elf64_Shdr> sections_;
    std::uint64_t stringsIndex_ = 0;
};

}  // namespace

bool zcReadElfSection(const std::string& path, const std::string& name,
                      std::string& contents, std::string& error) {
    ElfFile file(path, error);
    return file.open() && file.readHeader() && file.readSectionHeaders() &&
           file.find(name, contents);
}
