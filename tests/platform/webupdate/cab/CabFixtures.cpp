/*
 * Produces cabinet archive bytes for tests in two ways: through libgcab, where buildCabinet fills
 * one folder that is written to a memory stream or straight to a file, or byte by byte in
 * handArchive for names, header flags and compression types gcab will not produce. GLib failures
 * become std::runtime_error through check, which also frees the GError. Each success path releases
 * its GObjects, and the shown failure paths release the cabinet before check throws.
 */
#include "CabFixtures.h"

#include <gio/gio.h>
#include <libgcab.h>

#include <fstream>
#include <stdexcept>

namespace CabFixtures {

namespace {

// Frees error when present and throws "what: message"; when ok is true the error pointer is
// ignored.
void check(gboolean ok, GError* error, const char* what) {
    if (ok)
        return;
    std::string message = std::string(what) + ": " + (error ? error->message : "failed");
    if (error)
        g_error_free(error);
    throw std::runtime_error(message);
}

// Puts every item into one folder with the given compression and returns a cabinet the caller must
// unref; stamps are taken as local time.
GCabCabinet* buildCabinet(const std::vector<Item>& items, Compression compression) {
    GCabCabinet* cabinet = gcab_cabinet_new();
    GCabFolder* folder = gcab_folder_new(static_cast<gint>(compression));
    for (const Item& item : items) {
        GBytes* bytes = g_bytes_new(item.data.data(), item.data.size());
        GCabFile* file = gcab_file_new_with_bytes(item.name.c_str(), bytes);
        g_bytes_unref(bytes);
        GDateTime* when =
            g_date_time_new_local(item.stamp.year, item.stamp.month, item.stamp.day,
                                  item.stamp.hour, item.stamp.minute, item.stamp.second);
        gcab_file_set_date_time(file, when);
        g_date_time_unref(when);
        gcab_file_set_attributes(file, item.attribs);
        GError* error = nullptr;
        // FALSE is the recurse argument: each item is one file.
        gboolean ok = gcab_folder_add_file(folder, file, FALSE, nullptr, &error);
        g_object_unref(file);
        check(ok, error, "gcab_folder_add_file");
    }
    GError* error = nullptr;
    gboolean ok = gcab_cabinet_add_folder(cabinet, folder, &error);
    g_object_unref(folder);
    if (!ok)
        g_object_unref(cabinet);
    check(ok, error, "gcab_cabinet_add_folder");
    return cabinet;
}

// Little-endian, low byte first, as the cabinet format stores integers.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}
// Overwrites four bytes at at; used to patch offsets and sizes once they are known.
void set32(std::string& out, size_t at, uint32_t v) {
    std::string bytes;
    put32(bytes, v);
    out.replace(at, 4, bytes);
}

}  // namespace

// Writes into a resizable memory stream, closes it, and copies its bytes into result before the
// stream is released.
std::string gcabArchive(const std::vector<Item>& items, Compression compression) {
    GCabCabinet* cabinet = buildCabinet(items, compression);
    GOutputStream* out = g_memory_output_stream_new_resizable();
    GError* error = nullptr;
    gboolean ok = gcab_cabinet_write_simple(cabinet, out, nullptr, nullptr, nullptr, &error);
    g_object_unref(cabinet);
    if (ok)
        ok = g_output_stream_close(out, nullptr, &error);
    std::string result;
    if (ok) {
        auto* stream = G_MEMORY_OUTPUT_STREAM(out);
        result.assign(static_cast<const char*>(g_memory_output_stream_get_data(stream)),
                      g_memory_output_stream_get_data_size(stream));
    }
    g_object_unref(out);
    check(ok, error, "gcab_cabinet_write_simple");
    return result;
}

// Replaces any existing file at path instead of building the archive in memory.
void gcabArchiveToFile(const std::string& path, const std::vector<Item>& items,
                       Compression compression) {
    GCabCabinet* cabinet = buildCabinet(items, compression);
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileOutputStream* out =
        g_file_replace(file, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error);
    g_object_unref(file);
    if (!out)
        g_object_unref(cabinet);
    check(out != nullptr, error, "g_file_replace");
    gboolean ok =
        gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(out), nullptr, nullptr, nullptr, &error);
    g_object_unref(cabinet);
    if (ok)
        ok = g_output_stream_close(G_OUTPUT_STREAM(out), nullptr, &error);
    g_object_unref(out);
    check(ok, error, "gcab_cabinet_write_simple");
}

// Layout from Microsoft's published cabinet format document ([MS-CAB]): a 36-byte
// CFHEADER (plus the previous/next cabinet names when flagged), one 8-byte CFFOLDER, the
// CFFILE records (16 bytes and a zero-ended name), then CFDATA blocks of at most 32 KiB
// with an 8-byte header; a zero checksum means "not checked".
std::string handArchive(const std::vector<Item>& items, const HandOptions& options) {
    // Every item's data joined in order into one stored folder; each file record's offset is where
    // its data starts in this stream.
    std::string data;
    for (const Item& item : items)
        data += item.data;

    std::string out = "MSCF";
    put32(out, 0);
    const size_t sizeAt = out.size();
    put32(out, 0);  // cbCabinet, set at the end
    put32(out, 0);
    const size_t filesAt = out.size();
    put32(out, 0);  // coffFiles, set below
    put32(out, 0);
    out.push_back(3);  // version 1.3
    out.push_back(1);
    put16(out, 1);  // one folder
    put16(out, static_cast<uint16_t>(items.size()));
    put16(out, options.headerFlags);
    put16(out, 0x1234);  // set id
    put16(out, 0);       // index in set
    if (options.headerFlags & 1)
        out += std::string("prev.cab\0disk1\0", 15);
    if (options.headerFlags & 2)
        out += std::string("next.cab\0disk2\0", 15);

    // A 100000-byte stream gives (100000 + 32767) / 32768 = 4 blocks; empty data still gets one
    // empty block.
    const size_t blocks = data.empty() ? 1 : (data.size() + 32767) / 32768;
    const size_t folderAt = out.size();
    put32(out, 0);  // coffCabStart, set below
    put16(out, static_cast<uint16_t>(blocks));
    put16(out, static_cast<uint16_t>(options.compression));

    // coffFiles points just past the folder record, where the first file record begins.
    set32(out, filesAt, static_cast<uint32_t>(out.size()));
    uint32_t offset = 0;
    for (const Item& item : items) {
        put32(out, static_cast<uint32_t>(item.data.size()));
        put32(out, offset);
        put16(out, 0);  // folder 0
        const Stamp& s = item.stamp;
        // DOS date: for example, 2021-03-14 gives (41 << 9) | (3 << 5) | 14 = 21102.
        put16(out, static_cast<uint16_t>(((s.year - 1980) << 9) | (s.month << 5) | s.day));
        // Seconds are halved, so an odd second is stored one lower.
        put16(out, static_cast<uint16_t>((s.hour << 11) | (s.minute << 5) | (s.second / 2)));
        put16(out, item.attribs);
        out += item.name;
        out.push_back('\0');
        offset += static_cast<uint32_t>(item.data.size());
    }

    // coffCabStart points at the first data block.
    set32(out, folderAt, static_cast<uint32_t>(out.size()));
    for (size_t b = 0; b < blocks; ++b) {
        const std::string chunk = data.substr(b * 32768, 32768);
        // Zero checksum, then equal compressed and uncompressed sizes, since the data is stored as
        // is.
        put32(out, 0);
        put16(out, static_cast<uint16_t>(chunk.size()));
        put16(out, static_cast<uint16_t>(chunk.size()));
        out += chunk;
    }
    // cbCabinet is the total archive size, known only now.
    set32(out, sizeAt, static_cast<uint32_t>(out.size()));
    return out;
}

}  // namespace CabFixtures
