// Files made under a fresh name beside a given prefix (private to the project: neither installed
// nor part of the C interface): created exclusively, so that nothing already standing at a name
// is opened, truncated or written through.
#pragma once
#include <cstddef>

// How many fresh names a creation tries while the names are taken.
constexpr int FRESH_NAME_ATTEMPTS = 100;

// Puts prefix + a fresh eight-character tag + suffix into `name`. Returns false, with errno
// ENAMETOOLONG, when it does not fit `nameSize`.
bool sx_FreshName(const char *prefix, const char *suffix, char *name, size_t nameSize);

// Moves a descriptor that took the place of a closed standard stream above them (closing the
// one it had). Returns the descriptor, or -1 with errno set.
int sx_AboveStandardStreams(int fd);

// Creates prefix + a fresh eight-character tag + suffix with O_CREAT | O_EXCL, open for
// reading and writing with `mode` less the umask, on a descriptor above the three standard
// streams (so that a closed standard stream never ends up writing into the file). The name
// is left in `name`, after a failure the last one tried. Returns the descriptor, or -1 with
// errno set (ENAMETOOLONG when the name does not fit `nameSize`).
int sx_CreateUniqueFile(const char *prefix, const char *suffix, unsigned mode, char *name,
                        size_t nameSize);
// The same with the name relative to the folder open on `directory` (AT_FDCWD: the working
// directory).
int sx_CreateUniqueFileAt(int directory, const char *prefix, const char *suffix, unsigned mode,
                          char *name, size_t nameSize);
