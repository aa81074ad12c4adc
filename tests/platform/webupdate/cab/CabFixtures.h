#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Cabinet archives made for tests. Plain standard types only: the GLib headers the gcab
// builder needs do not mix with Qt's keywords.
namespace CabFixtures {

struct Stamp {
    int year = 2021, month = 3, day = 14, hour = 9, minute = 26, second = 52;
};

struct Item {
    std::string name;  // stored name, "\" between folders, bytes as stored
    std::string data;
    Stamp stamp{};
    uint16_t attribs = 0;  // 0x80 flags a UTF-8 name
};

enum class Compression { None = 0, MSZIP = 1, Quantum = 2, LZX = 3 };

// Built with libgcab, one folder; throws std::runtime_error when gcab refuses.
std::string gcabArchive(const std::vector<Item>& items, Compression compression);

// Streams a large gcab archive straight to a file (benchmark input); items' data repeated.
void gcabArchiveToFile(const std::string& path, const std::vector<Item>& items,
                       Compression compression);

struct HandOptions {
    uint16_t headerFlags = 0;  // 1 previous cabinet, 2 next cabinet
    Compression compression = Compression::None;
};

// Written byte by byte, uncompressed data, for names libgcab will not store.
std::string handArchive(const std::vector<Item>& items, const HandOptions& options = {});

}  // namespace CabFixtures
