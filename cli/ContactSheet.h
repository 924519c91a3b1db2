#pragma once

#include "Pixels.h"

#include <memory>
#include <string>

namespace cli {

// One picture of every shot of a batch, to check a catalogue by eye: a grid of thumbnails in
// manifest order, each over its line number; a failed line is a cell with a red cross, a skipped
// one a grey cell. Thumbnails wait, compressed, in an unnamed file beside the sheet, and the
// sheet is written a row of cells at a time, so memory stays the same whatever the number of
// shots.
class ContactSheet {
public:
    static constexpr int kThumbnailEdge = 128;

    // Opens the waiting file in the sheet's folder. Throws std::runtime_error with the user's
    // words when it cannot.
    explicit ContactSheet(std::string path);
    ~ContactSheet();
    ContactSheet(const ContactSheet&) = delete;
    ContactSheet& operator=(const ContactSheet&) = delete;

    // A cell for each manifest line that names a shot, in the order the lines come.
    void addLine(long long line);
    // How a line ended; safe from any thread.
    void shot(long long line, const render::RgbaImage& thumbnail);
    void failed(long long line);
    void skipped(long long line);

    // Writes the sheet through the safe writer. Throws std::runtime_error with the user's words.
    void write();

private:
    struct State;
    std::unique_ptr<State> d;
};

} // namespace cli
