#pragma once

#include <string>

// Writes the benchmark's cabinet (MSZIP, about totalBytes of mixed text and noise in
// several nested files) unless a file of that name is already there.
void ensureBenchArchive(const std::string& path, size_t totalBytes);
