/*
 * Builds the benchmark cabinet with libgcab: twenty files of generated data go into one MSZIP
 * folder, the cabinet is written through GIO to a ".part" file, and that file is renamed into
 * place only once the write and close succeed. fileData produces each file's bytes, and check
 * turns a failed gcab or GIO call into a std::runtime_error carrying the GError message. Each
 * object's own reference is dropped once it has been handed to the object that holds it.
 */
#include "CabBenchArchive.h"

#include <gio/gio.h>
#include <libgcab.h>

#include <sys/stat.h>
#include <cstdio>
#include <stdexcept>

namespace {

// Half text-like runs, half noise, so the inflater sees both easy and hard blocks.
GBytes* fileData(size_t size, unsigned seed) {
    // The buffer's ownership passes to the GBytes made at the end, so it is not freed here.
    auto* buf = static_cast<char*>(g_malloc(size));
    unsigned x = seed;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // i / 65536 alternates 64 KiB bands: even bands pick characters from the 20-character
        // phrase, odd bands take the high bits of the linear congruential state.
        buf[i] = (i / 65536) % 2 ? static_cast<char>(x >> 16)
                                 : static_cast<char>("notice store update "[(i + x % 3) % 20]);
    }
    return g_bytes_new_take(buf, size);
}

void check(gboolean ok, GError* error) {
    if (ok)
        return;
    std::string message = error ? error->message : "gcab failed";
    if (error)
        g_error_free(error);
    throw std::runtime_error(message);
}

}  // namespace

void ensureBenchArchive(const std::string& path, size_t totalBytes) {
    struct stat st {};
    // Any existing non-empty file is reused as is, whatever its contents.
    if (::stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return;
    // Writing beside the target and renaming means an interrupted write never leaves a partial
    // cabinet at path, so the next run rebuilds it.
    const std::string temp = path + ".part";
    GCabCabinet* cabinet = gcab_cabinet_new();
    GCabFolder* folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
    const size_t files = 20;
    for (size_t i = 0; i < files; ++i) {
        char name[64];
        // Files land in dir0 to dir3 by i % 4, with backslash separators as cabinet paths use,
        // e.g. i = 5 gives "dir1\sub\file05.bin".
        std::snprintf(name, sizeof name, "dir%zu\\sub\\file%02zu.bin", i % 4, i);
        // Each file gets totalBytes / 20 (5 MiB for 100 MiB, any remainder dropped), and seed i +
        // 1 gives each its own content.
        GBytes* bytes = fileData(totalBytes / files, static_cast<unsigned>(i + 1));
        GCabFile* file = gcab_file_new_with_bytes(name, bytes);
        g_bytes_unref(bytes);
        GError* error = nullptr;
        gboolean ok = gcab_folder_add_file(folder, file, FALSE, nullptr, &error);
        g_object_unref(file);
        check(ok, error);
    }
    GError* error = nullptr;
    check(gcab_cabinet_add_folder(cabinet, folder, &error), error);
    g_object_unref(folder);
    GFile* out = g_file_new_for_path(temp.c_str());
    GFileOutputStream* stream =
        g_file_replace(out, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error);
    g_object_unref(out);
    check(stream != nullptr, error);
    gboolean ok = gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(stream), nullptr, nullptr,
                                            nullptr, &error);
    // The stream is closed only after a successful write, so error keeps the first failure.
    if (ok)
        ok = g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, &error);
    g_object_unref(stream);
    g_object_unref(cabinet);
    check(ok, error);
    if (std::rename(temp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("rename failed");
}
