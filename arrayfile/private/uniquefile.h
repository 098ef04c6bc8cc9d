// Files made under a fresh name beside a given prefix (private to the project: neither installed
// nor part of the C interface): created exclusively, so that nothing already standing at a name
// is opened, truncated or written through; and temporaries held by an advisory lock while they
// live, so that a later run can tell one left by a killed run from one in use.
#pragma once
#include <sys/stat.h>

#include <cstddef>

// How many fresh names a creation tries while the names are taken.
constexpr int FRESH_NAME_ATTEMPTS = 100;

// Puts prefix + a fresh eight-character tag + suffix into `name`. Returns false, with errno
// ENAMETOOLONG, when it does not fit `nameSize`.
bool sxi_FreshName(const char *prefix, const char *suffix, char *name, size_t nameSize);

// Moves a descriptor that took the place of a closed standard stream above them (closing the
// one it had). Returns the descriptor, or -1 with errno set.
int sxi_AboveStandardStreams(int fd);

// Creates prefix + a fresh eight-character tag + suffix with O_CREAT | O_EXCL, open for
// reading and writing with `mode` less the umask, on a descriptor above the three standard
// streams (so that a closed standard stream never ends up writing into the file). The name
// is left in `name`, after a failure the last one tried. Returns the descriptor, or -1 with
// errno set (ENAMETOOLONG when the name does not fit `nameSize`).
int sxi_CreateUniqueFile(const char *prefix, const char *suffix, unsigned mode, char *name,
                         size_t nameSize);
// The same with the name relative to the folder open on `directory` (AT_FDCWD: the working
// directory).
int sxi_CreateUniqueFileAt(int directory, const char *prefix, const char *suffix, unsigned mode,
                           char *name, size_t nameSize);

// Puts prefix + eight characters taken from `key` into `name`: the same for the same key, so
// that a later run looks for a killed run's temporary where that run put it. Returns false, with
// errno ENAMETOOLONG, when it does not fit `nameSize`.
bool sxi_KeyedName(const char *prefix, const char *key, char *name, size_t nameSize);

// Takes the advisory lock that marks the file on `fd` as in use, without waiting. Returns 0, or
// -1 with errno set (EWOULDBLOCK: another holds it).
int sxi_HoldFile(int fd);

// Removes `name` from the folder on `directory` when it is a regular file of the effective user
// that no one holds (sxi_HoldFile) and still stands at the name once this call holds it itself.
// Anything else there (another user's file, one in use, a link, a FIFO) is left alone. Opens
// nothing that could block. Returns true when the name was removed.
bool sxi_RemoveUnheldFile(int directory, const char *name);

// Creates a file held by this process (sxi_HoldFile) beside the folder's other files: under
// `first` (a leftover standing there removed as sxi_RemoveUnheldFile does), or, when that is
// taken, under prefix + a fresh tag, exclusively and on a descriptor above the standard
// streams. A file removed by another run's clean-up before this one held it is given up for
// another name. The name is left in `name`. Returns the descriptor, or -1 with errno set.
// Where `status` is given it receives the file's status when the creation took one (to see that
// the file still had its name once held), else it is zeroed (st_nlink 0).
int sxi_CreateHeldFileAt(int directory, const char *first, const char *prefix, unsigned mode,
                         char *name, size_t nameSize, struct stat *status = nullptr);
