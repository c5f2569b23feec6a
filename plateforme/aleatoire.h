#pragma once
// Random identifiers: task IDs and the URL prefix.

#include <cstddef>
#include <string>

namespace ardev {

class Plateforme;

// `n` bytes from the platform's secure source as 2n lowercase hexadecimal digits, each byte's
// high half first. Takes no lock.
std::string aleatoire(Plateforme& plateforme, std::size_t n);

}  // namespace ardev
