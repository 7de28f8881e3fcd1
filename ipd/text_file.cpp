/*
 * Checks the size found by seeking to the end, then holds the bytes really read to the same cap;
 * text keeps content only on ok and is empty after any failure.
 */
#include "ipd/text_file.h"

#include <cstdio>

#include "platform/user_paths.h"

namespace orvane::ipd {

ReadResult ReadTextFile(const std::string &path, size_t maxBytes, bool noFollow, std::string &text) {
    text.clear();
    std::FILE *file = platform::OpenTextForRead(path, noFollow);
    if (file == nullptr) {
        return ReadResult::cannotOpen;
    }
    ReadResult result = ReadResult::ok;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        size = std::ftell(file);
    }
    if (size < 0 || static_cast<unsigned long>(size) > maxBytes || std::fseek(file, 0, SEEK_SET) != 0) {
        result = size < 0 ? ReadResult::readError : ReadResult::tooLarge;
    } else {
        text.reserve(static_cast<size_t>(size));
        char chunk[8192];
        size_t got;
        // The cap holds even for a file that grows while it is read.
        while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
            // With a cap of 10000, a first chunk of 8192 is kept and a second of 1809 is refused,
            // as 10001 is over it.
            if (text.size() + got > maxBytes) {
                result = ReadResult::tooLarge;
                break;
            }
            text.append(chunk, got);
        }
        // fread returns 0 both at the end of the file and on an error; ferror tells them apart.
        if (result == ReadResult::ok && std::ferror(file)) {
            result = ReadResult::readError;
        }
    }
    std::fclose(file);
    if (result != ReadResult::ok) {
        text.clear();
    }
    return result;
}

} // namespace orvane::ipd
