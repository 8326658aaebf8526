// vbload.h -- the video BIOS loader as a function: a BIOS image into the video
// BIOS area of physical memory.
#pragma once

// The loader's two 64 KB blocks. The window stays mapped over the first until
// the program ends, so the caller keeps the record for as long.
struct vbload_blocks {
    unsigned char *block; // page-aligned; the window is mapped over it
    unsigned char *buf;   // the image, zeros past what was read
};

// The whole tool on its command line, its blocks kept in *keep: the exit status.
int vbload_main(vbload_blocks *keep, int argc, char **argv);
