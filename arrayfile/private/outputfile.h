// The output file of a stop (private to the project): made beside the final name and given
// that name only once it is complete and on the device, or written in place where replacing
// the file would lose what the user had.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

// How the file reaches its name.
enum OutputWay {
  OUTPUT_UNNAMED, // created without a name (O_TMPFILE), linked into place when complete
  OUTPUT_NAMED,   // created under a fresh temporary name, renamed into place when complete
  OUTPUT_IN_PLACE // the final name itself, opened and truncated as a plain write does
};

// The temporary's name within the folder: ".protomod." and an eight-character tag, whatever
// the length of the final name.
constexpr size_t OUTPUT_TEMPORARY_SIZE = 24;

struct OutputFile {
  FILE *stream;          // what the writer writes to; null once closed
  int directory;         // the final name's folder, open (or -1 once closed)
  const char *finalName; // the final name within that folder (points into the caller's name)
  OutputWay way;
  bool replacing;      // a regular file stood at the name: its status is in `earlier`
  bool createdInPlace; // in place, and the name did not exist before
  struct stat earlier;
  char temporary[OUTPUT_TEMPORARY_SIZE]; // the temporary's name while it has one, else ""
};

// Opens the output for `fileName`, which must stay valid until the file is committed or
// abandoned. A regular file of one link at the name is replaced through a temporary beside
// it; a file of several links, or one beside which the folder refuses the user a temporary, is
// written in place; a symbolic link is replaced, never followed. Returns null with the stream open,
// or the failure's text with errno at its cause (0 for a FIFO or another special file, which like a
// directory is refused and left alone).
const char *sx_OpenOutputFile(OutputFile *output, const char *fileName);

// Puts the complete file at its name: flushed, given the earlier file's mode and (where the
// process may set them) owner and group, flushed to the device, named, and the folder
// flushed after the name changed. A link or rename that the folder refuses the user writes
// the bytes in place instead.
// Returns 0, or the error number of the first failure. A failure before the name changed
// leaves whatever stood there as it was, except in place, where the partial file goes as
// sx_AbandonOutputFile says; a failure to flush the folder leaves the new file at the name.
// The output is closed on every path.
int sx_CommitOutputFile(OutputFile *output);

// Closes a complete output that holds nothing worth keeping and removes the final name, so
// that no file stands there. Returns 0, or the error number of a failed close or removal.
int sx_DiscardOutputFile(OutputFile *output);

// Closes a failed output: a temporary goes and the final name stays as it was; in place, the
// partial file is removed (or, where the folder refuses that, cut to no bytes).
void sx_AbandonOutputFile(OutputFile *output);
