#pragma once

#include "EnvironmentFile.h"

// One reader a format, behind readEnvironment, which picks one by the file's first bytes.
namespace render {

void radianceSize(const std::uint8_t* data, std::size_t size, const std::string& name, int& width,
                  int& height);
EnvironmentRead readRadiance(const std::uint8_t* data, std::size_t size, const std::string& name);

void exrSize(const std::uint8_t* data, std::size_t size, const std::string& name, int& width,
             int& height);
EnvironmentRead readExr(const std::uint8_t* data, std::size_t size, const std::string& name);

} // namespace render
