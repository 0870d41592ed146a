// weak_versions LIBRARY: marks each symbol version that a shared library needs
// only through weak references as a weak need (VER_FLG_WEAK), in place.
//
// The C library's loader then lets the library load where that version does
// not exist at all (an older C library), and the weak references stay null.
// GNU ld marks no version need weak by itself.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Works for both ELF classes; Bind extracts a symbol's binding. Flags are set directly in the
// image, so a return of 1 in the middle of the last walk leaves the earlier ones set.
template <typename Ehdr, typename Shdr, typename Sym, unsigned char (*Bind)(unsigned char)>
int mark(unsigned char *image, std::size_t size, const char *name) {
    const auto *header = reinterpret_cast<const Ehdr *>(image);
    if (header->e_shoff == 0 || header->e_shoff + header->e_shnum * sizeof(Shdr) > size) {
        std::fprintf(stderr, "weak_versions: %s: no section table\n", name);
        return 1;
    }
    const auto *sections = reinterpret_cast<const Shdr *>(image + header->e_shoff);
    const Shdr *symbols = nullptr, *versions = nullptr, *needs = nullptr;
    for (unsigned i = 0; i < header->e_shnum; ++i) {
        const Shdr &s = sections[i];
        if (s.sh_offset + s.sh_size > size) return 1;
        if (s.sh_type == SHT_DYNSYM) symbols = &s;
        if (s.sh_type == SHT_GNU_versym) versions = &s;
        if (s.sh_type == SHT_GNU_verneed) needs = &s;
    }
    // Without all three sections there is no version need to mark, which counts as success.
    if (symbols == nullptr || versions == nullptr || needs == nullptr) return 0;

    // Version indexes that some reference needs strongly, or some definition has.
    std::set<unsigned> strong;
    const auto *syms = reinterpret_cast<const Sym *>(image + symbols->sh_offset);
    const auto *index = reinterpret_cast<const Elf32_Half *>(image + versions->sh_offset);
    const std::size_t count = symbols->sh_size / sizeof(Sym);
    // The version table runs parallel to the symbol table: entry i holds the version index of
    // symbol i.
    if (versions->sh_size < count * sizeof(Elf32_Half)) return 1;
    // Symbol 0 is the reserved null entry and refers to nothing.
    for (std::size_t i = 1; i < count; ++i) {
        const bool weakReference =
            syms[i].st_shndx == SHN_UNDEF && Bind(syms[i].st_info) == STB_WEAK;
        // The top bit is the hidden flag, not part of the index: 0x8003 means version 3. One
        // strong reference is enough to keep a version strong, however many weak ones share it.
        if (!weakReference) strong.insert(index[i] & 0x7fff);
    }

    std::size_t at = needs->sh_offset;
    for (;;) {
        if (at + sizeof(Elf32_Verneed) > size) return 1;
        // The Elf32 and Elf64 forms of the version records have the same layout, so the Elf32
        // types serve both classes.
        const auto *need = reinterpret_cast<const Elf32_Verneed *>(image + at);
        // Offsets count in bytes from the record that holds them, not from the section's start: a
        // need at 0x400 with vn_aux 16 has its first entry at 0x410. A next offset of 0 ends a
        // list.
        std::size_t auxAt = at + need->vn_aux;
        for (unsigned a = 0; a < need->vn_cnt; ++a) {
            if (auxAt + sizeof(Elf32_Vernaux) > size) return 1;
            auto *aux = reinterpret_cast<Elf32_Vernaux *>(image + auxAt);
            // vna_other is the index that the version table uses for this version. One that no
            // symbol refers to is not in the set either, so it is marked too.
            if (strong.count(aux->vna_other) == 0) aux->vna_flags |= VER_FLG_WEAK;
            if (aux->vna_next == 0) break;
            auxAt += aux->vna_next;
        }
        if (need->vn_next == 0) break;
        at += need->vn_next;
    }
    return 0;
}

// ELF32_ST_BIND is a macro and cannot be a template argument, hence this function and its 64-bit
// twin.
unsigned char bind32(unsigned char info) {
    return ELF32_ST_BIND(info);
}
unsigned char bind64(unsigned char info) {
    return ELF64_ST_BIND(info);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: weak_versions LIBRARY\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR | O_CLOEXEC);
    struct stat st;
    // The larger of the two headers is the minimum size, so reading the header of either class
    // stays inside the mapping.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) {
        std::fprintf(stderr, "weak_versions: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // MAP_SHARED carries the changed flags into the file itself; a private mapping would lose
    // them.
    void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor.
    close(fd);
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "weak_versions: %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    auto *image = static_cast<unsigned char *>(map);
    int result = 1;
    if (std::memcmp(image, ELFMAG, SELFMAG) != 0)
        std::fprintf(stderr, "weak_versions: %s: not an ELF file\n", argv[1]);
    else if (image[EI_CLASS] == ELFCLASS32)
        result = mark<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, bind32>(image, size, argv[1]);
    else
        result = mark<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, bind64>(image, size, argv[1]);
    munmap(map, size);
    return result;
}
