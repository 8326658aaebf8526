// replay.cpp -- runs saved fuzz inputs through a target without the fuzzer:
// every file of each folder (or each file) named on the command line, one
// after the other, so that a fault once found stays mended.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

// The longest one input may take before the replay counts it as hanging.
static const unsigned limit_seconds = 60;

// The input being run, for the report of one that hangs.
static char current[4096];

// Ends the replay on an input that runs past the limit.
static void on_alarm(int) {
    static const char msg[] = "\nreplay: input runs longer than the limit: ";
    if (write(2, msg, sizeof msg - 1) < 0 || write(2, current, strlen(current)) < 0 ||
        write(2, "\n", 1) < 0) {
    }
    _exit(1);
}

// The files to run for one argument: itself, or the files of its folder in name order.
static std::vector<std::string> inputs_of(const std::string &path) {
    std::vector<std::string> files;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return files;
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return files;
    }
    DIR *d = opendir(path.c_str());
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string f = path + "/" + e->d_name;
        if (e->d_name[0] != '.' && stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            files.push_back(f);
    }
    if (d)
        closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

static std::string read_all(const std::string &path) {
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    char buf[65536];
    size_t k;
    while (f && (k = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, k);
    if (f)
        fclose(f);
    return s;
}

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    signal(SIGALRM, on_alarm);
    size_t runs = 0;
    for (int i = 1; i < argc; i++) {
        for (const std::string &f : inputs_of(argv[i])) {
            std::string data = read_all(f);
            snprintf(current, sizeof current, "%s", f.c_str());
            alarm(limit_seconds);
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
            alarm(0);
            runs++;
        }
    }
    printf("replayed %zu inputs\n", runs);
    return 0;
}
