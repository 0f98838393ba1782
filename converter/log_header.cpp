#include "log_header.hpp"

#include "exit_status.hpp"

int read_log_header(FILE* psg, psg_header& header) {
    // A directory opens but cannot be read, and a pipe cannot be read again
    // for every pass; both are logs that cannot be opened, found out before
    // any file is touched.
    header = read_psg_header(psg);
    if (std::ferror(psg) || std::fseek(psg, 0, SEEK_CUR) != 0) return status_psg_unreadable;
    switch (check_psg_header(header)) {
    case psg_not_psg: return status_not_psg;
    case psg_version_unsupported: return status_version_unsupported;
    case psg_ok: break;
    }
    return status_ok;
}

void print_header_failure(int status, const char* psg_name) {
    if (status == status_psg_unreadable) std::printf("Cannot open %s\n", psg_name);
    if (status == status_not_psg) std::printf("%s is not a PSG sound file\n", psg_name);
    if (status == status_version_unsupported)
        std::printf("PSG File: %s - Sound file version not supported\n", psg_name);
}
