// files.h -- the DOS-style file layer: '~' names, file wrappers, directory
// search, directory tests and path creation, and file content utilities.
#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

// Limits of the names the layer builds; a longer name is refused with
// ENAMETOOLONG as the function's failure, never cut short.
constexpr size_t PATHBUF = 1024;  // expanded names of the wrappers and the search
constexpr size_t RENAMEBUF = 512; // each name of FileRename
constexpr size_t NAMEBUF = 256;   // find_t names, isdir and mkpath work paths

// Attribute masks of a directory search.
constexpr unsigned A_FILES = 0; // directories are skipped
constexpr unsigned A_DIRS = 1;  // directories are reported too

// The record of one directory search; the caller owns it.
struct find_t {
    DIR *dir;              // open stream, or null when the search is over
    struct dirent *entry;  // the entry last read
    unsigned attrib;       // attribute mask of the search
    char name[NAMEBUF];    // name of the entry last found
    char pattern[NAMEBUF]; // last component of the search path
};

// paths.cpp: the '~' rule, the home cache and the file wrappers.
char *GetHome(const char *src, char *dst, size_t size);
FILE *FileOpen(const char *name, const char *mode);
int FileStat(const char *name, struct stat *st);
int FileRename(const char *oldname, const char *newname);
int FileRemove(const char *name);
int ChangeDir(const char *name);
int FileTime(const char *name, const struct utimbuf *times);

// dirsearch.cpp: DOS-style directory search and name matching.
int _dos_findfirst(const char *path, unsigned attrib, find_t *f);
int _dos_findnext(find_t *f);
int _dos_findclose(find_t *f);
bool compare_filenames(const char *name, const char *patterns);

// dirs.cpp: directory tests and path creation.
bool exists(const char *name);
bool isdir(const char *name);
bool mkpath(const char *path);

// content.cpp: file content utilities.
char *_fgets(char *buf, int size, FILE *fp);
// True only for a complete copy (short writes, read errors and a failing close
// give false). A regular file is never copied onto itself: opening the
// destination would empty the source, so that gives false with EINVAL and
// leaves the file alone; devices such as /dev/null copy onto themselves.
bool copyfile(const char *src, const char *dst);
// The copying loop of copyfile, for copies of other kinds (the installer's
// new files): copies everything the stream in holds to out, 4096 bytes a
// block through large stream buffers, then closes both. True only when every
// byte was read, written and flushed; errno tells what failed.
bool copy_and_close(FILE *in, FILE *out);
bool cmpfile(const char *first, const char *second);
bool make_space(FILE *fp, unsigned long pos, unsigned long count, unsigned long length);
bool delete_space(FILE *fp, unsigned long pos, unsigned long count, unsigned long length);
FILE *fopen_ign(const char *name, const char *mode);
char *search_ign_file(char *name, size_t size);
