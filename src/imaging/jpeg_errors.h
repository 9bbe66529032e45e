// How libjpeg's fatal errors become exceptions here: error_exit must not return, so it jumps
// back to the setjmp of the call that started the work, which then throws with libjpeg's text.
// Warnings (corrupt data that libjpeg can step over) stay silent. Included only by imaging/'s
// libjpeg code.
#pragma once

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>

namespace imaging::jpeg {

struct ErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};

    // Installs this manager in `info` (a compress or decompress struct, before its create).
    template <class Info> void attach(Info& info) {
        info.err = jpeg_std_error(&pub);
        pub.error_exit = on_error;
        pub.emit_message = on_message;
    }

    [[noreturn]] static void on_error(j_common_ptr c) {
        auto* e = reinterpret_cast<ErrorManager*>(c->err);
        (*c->err->format_message)(c, e->message);
        std::longjmp(e->jump, 1);
    }
    static void on_message(j_common_ptr, int) {}
};

} // namespace imaging::jpeg
