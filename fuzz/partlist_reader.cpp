// partlist_reader.cpp -- fuzz target of partlist's image reader: the header,
// the primary table and the first table of each extended partition (types 5,
// 0x0f and 0x85). The listing, the status and the message are held against a
// model that reads the same bytes.
#include "kit.h"
#include "partlist.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Outcome {
    std::string out, err;
    int status = 0;
};

uint32_t le32(const std::string &f, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | (unsigned char)f[at + size_t(i)];
    return v;
}

// What partlist prints for the file f named path. A second model on purpose:
// the image's layout (tools/diskimage/hdimage.h) and the tables' offsets and
// extended types (tools/diskimage/partlist/partlist.cpp) as bare numbers;
// change it with them.
class Model {
  public:
    Model(const std::string &f, const std::string &path, bool hex)
        : f_(f), path_(path), hex_(hex) {}

    Outcome run() {
        if (f_.size() < 1024)
            return fail("partlist: Could not read MBR\n: No data available\n");
        long long hdroff = 0;
        if (memcmp(f_.data(), "KORVEX", 6) == 0)
            hdroff = int32_t(le32(f_, 19));
        if (hdroff < 0)
            return fail("partlist: header size " + std::to_string(hdroff) + " out of range\n");
        long long table = hdroff + 446;
        // Past the first 1024 bytes the table is read from the disk's first sector.
        if (hdroff > 1024 - 446 - 64 && !sector(hdroff))
            return fail("partlist: Could not read MBR\n: No data available\n");
        r_.out = "Partition info for " + path_ + " " +
                 (hdroff ? "(a KORVEX 0.49 hdimage file)" : "") + "\n" + std::string(49, '=') +
                 "\n";
        for (int i = 0; i < 4; i++) {
            long long e = table + 16 * i;
            line(e, hdroff, 0, false);
            unsigned char type = (unsigned char)f_[size_t(e) + 4];
            if (type != 0x05 && type != 0x0f && type != 0x85)
                continue;
            long long base = le32(f_, size_t(e) + 8);
            if (!sector(hdroff + 512 * base))
                return fail("partlist: Could not read sector: No data available\n");
            for (int j = 0; j < 4; j++)
                line(hdroff + 512 * base + 446 + 16 * j, hdroff, base, true);
        }
        return r_;
    }

  private:
    Outcome fail(const std::string &msg) {
        r_.status = 1;
        r_.err = msg;
        return r_;
    }

    // A whole sector of 512 bytes lies in the file at off.
    bool sector(long long off) const {
        return off >= 0 && off + 512 <= (long long)f_.size();
    }

    void line(long long e, long long hdroff, long long base, bool ext) {
        int type = (unsigned char)f_[size_t(e) + 4];
        if (type == 0)
            return;
        long long sec = base + le32(f_, size_t(e) + 8), off = hdroff + 512 * sec;
        char buf[200];
        if (hex_)
            snprintf(buf, sizeof buf, "%sSector=0x%-6llx   Offset=0x%-8llx   Type=0x%02x%s\n",
                     ext ? "       [" : "", (unsigned long long)sec, (unsigned long long)off, type,
                     ext ? "]" : "");
        else
            snprintf(buf, sizeof buf, "%sSector=%-6lld   Offset=%-10lld   Type=0x%02x%s\n",
                     ext ? "       [" : "", sec, off, type, ext ? "]" : "");
        r_.out += buf;
    }

    const std::string &f_;
    std::string path_;
    bool hex_;
    Outcome r_;
};

// The tool's own run on its command line, its listing and messages caught.
Outcome run_tool(const std::string &path, bool hexmode) {
    char name[] = "partlist", opt[] = "-h";
    std::string p = path;
    char *argv[] = {name, hexmode ? opt : p.data(), p.data(), nullptr};
    fuzzkit::Capture cap(1 << 20, 4096);
    int status = partlist_main(hexmode ? 3 : 2, argv);
    cap.stop();
    return Outcome{cap.out.bytes, cap.err.bytes, status};
}

} // namespace

// The first byte's lowest bit asks for -h; the rest is the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    bool hexmode = data[0] & 1;
    std::string image(reinterpret_cast<const char *>(data + 1), size - 1);
    fuzzkit::write_scratch(data + 1, size - 1);
    Outcome tool = run_tool(fuzzkit::scratch_file(), hexmode);
    Outcome model = Model(image, fuzzkit::scratch_file(), hexmode).run();
    if (tool.out != model.out || tool.status != model.status || tool.err != model.err)
        fuzzkit::broken("the listing, status and message are the model's",
                        "tool:  " + std::to_string(tool.status) + " \"" + fuzzkit::shown(tool.err) +
                            "\"\n" + tool.out + "\nmodel: " + std::to_string(model.status) + " \"" +
                            fuzzkit::shown(model.err) + "\"\n" + model.out);
    return 0;
}
