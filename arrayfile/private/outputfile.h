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
// the length of the final name: the one the final name gives, or a fresh one while that is
// taken.
constexpr size_t OUTPUT_TEMPORARY_SIZE = 24;

// The stream's buffer: the whole of a short run's file goes out in one write.
constexpr size_t OUTPUT_BUFFER_SIZE = 8192;

struct OutputFile {
  FILE *stream;          // what the writer writes to; null once closed
  int directory;         // the final name's folder, open (or -1 once closed)
  const char *finalName; // the final name within that folder (points into the caller's name)
  OutputWay way;
  bool replacing;        // a regular file stood at the name: its status is in `earlier`
  bool createdInPlace;   // in place, and the name did not exist before
  signed char ownFolder; // whether the name may be written in place: -1 until asked
  uid_t user;            // the effective user, asked once: (uid_t)-1 until then
  struct stat earlier;
  struct stat made; // the temporary's status where its creation took it (else st_nlink 0)
  off_t size; // the complete file's bytes, where a status of it after the flush shows them, else -1
  dev_t inPlaceDevice; // in place: the file written, as its descriptor showed it
  ino_t inPlaceInode;
  const char *reason; // the refusal of something else found at the name, where it has no errno
  char temporary[OUTPUT_TEMPORARY_SIZE]; // the temporary's name while it has one, else ""
  char buffer[OUTPUT_BUFFER_SIZE];       // the stream's, while it is open
};

// Opens the output for `fileName`, which must stay valid until the file is committed or
// abandoned. A regular file at the name is replaced through a temporary beside it; the user's
// own file in a folder no one else may write is written in place instead when it has other
// links or the folder refuses the user a temporary (elsewhere such a refusal fails the open); a
// symbolic link is replaced, never followed. Returns null with the stream open, or the
// failure's text with errno at its cause (0 for a FIFO or another special file, which like a
// directory is refused and left alone, also when it appears at the name while it is opened).
const char *sxi_OpenOutputFile(OutputFile *output, const char *fileName);

// Puts the complete file at its name: flushed, given the earlier file's mode and (where the
// process may set them) owner and group, flushed to the device, named, and the folder
// flushed after the name changed. A link or rename that the folder refuses the user writes
// the bytes in place instead, where the open would have written in place.
// Returns 0, or the error number of the first failure, or -1 for a failure whose text is in
// output->reason (something else found at the name, left alone). A failure before the name changed
// leaves whatever stood there as it was, except in place, where the partial file goes as
// sxi_AbandonOutputFile says; a failure to flush the folder leaves the new file at the name.
// The output is closed on every path.
int sxi_CommitOutputFile(OutputFile *output);

// Closes a complete output that holds nothing worth keeping and removes the final name, so
// that no file stands there. Returns 0, or the error number of a failed close or removal.
int sxi_DiscardOutputFile(OutputFile *output);

// Closes a failed output: a temporary goes and the final name stays as it was; in place, the
// partial file is removed (or, where the folder refuses that, cut to no bytes).
void sxi_AbandonOutputFile(OutputFile *output);
