/*
 * Runs a command against two scratch files in place of the console and reads both back whole once
 * it returns, so the command cannot block on a full pipe however much it prints.
 */
#include "tools/orvanectl/ui_capture.h"

namespace orvane::ctl {

namespace {

std::string ReadBack(FILE *file) {
    std::string text;
    // Buffered output must reach the file before reading starts from the top.
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, got);
    }
    return text;
}

} // namespace

CapturedRun RunCaptured(const std::function<int(FILE *out, FILE *err)> &run) {
    CapturedRun result;
    std::string problem;
    FILE *out = OpenScratchFile(problem);
    FILE *err = out != nullptr ? OpenScratchFile(problem) : nullptr;
    if (out == nullptr || err == nullptr) {
        // The first file may be open when the second failed.
        if (out != nullptr) {
            std::fclose(out);
        }
        if (err != nullptr) {
            std::fclose(err);
        }
        result.code = 1;
        result.err = "orvanectl: cannot make a temporary file for the command's output: " + problem;
        return result;
    }
    result.code = run(out, err);
    result.out = ReadBack(out);
    result.err = ReadBack(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

} // namespace orvane::ctl
