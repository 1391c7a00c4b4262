// SPDX-License-Identifier: Apache-2.0
// The refreshing view's terminal: raw keys, the alternate screen, and the
// terminal put back as it was on every way out.
#ifndef LUNTOP_TERMINAL_H
#define LUNTOP_TERMINAL_H

#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Table.h"

namespace luntop {

// A key as the view understands it: a character, or one of the named keys.
struct Key {
    enum Name { Char, Up, Down, Left, Right, PageUp, PageDown, Home, End, Enter, Escape, Backspace };
    Name name = Char;
    char c = 0;
};

// Splits the bytes a terminal sends into keys; an escape sequence it does
// not know is dropped whole. A lone ESC at the end stays in `pending` until
// more bytes come or the caller gives up waiting (then it is Escape).
std::vector<Key> ParseKeys(std::string& pending, bool flush);

// A line being typed (the filter, the delay): what a key did to it.
enum class Edited { Typing, Applied, Cancelled };
// Enter applies, Esc cancels, Backspace (or Ctrl-H) takes a whole
// character, Ctrl-U clears; up to `limit` bytes.
[[nodiscard]] Edited EditLine(std::string& line, const Key& key, size_t limit = 200);

// Safe text with the SGR sequences of its spans' styles, when `colour`;
// the spans are cut with the text.
std::string StyledLine(const std::string& safe, const std::vector<Span>& spans, bool colour);

class Terminal {
public:
    Terminal() = default;
    ~Terminal() { Leave(); }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void Enter();  // stdout must be a terminal; stdin is read for keys if it is one
    void Leave();
    // Ctrl-Z: the shell gets its terminal back while the tool is stopped.
    void Suspend();

    enum class Event { Timeout, Key, Quit, Resize, Stop, Suspend };
    // Waits up to `seconds` for a key, Ctrl-C, a resize, Ctrl-Z or a
    // termination signal.
    [[nodiscard]] Event Wait(double seconds, Key& key);
    int StopSignal() const;  // the signal behind Event::Stop

    size_t Columns() const;
    size_t Rows() const;

    // Redraws the whole screen, each line (safe text) cut to the
    // terminal's width; `count` lines from `inverse` on in reverse video.
    void Draw(const std::vector<std::string>& lines, size_t inverse = static_cast<size_t>(-1), size_t count = 1);
    // With colour: each line's spans (Table.h) in the colours of their style.
    // Line `selected` too is in reverse video, colour or not.
    void Draw(const std::vector<std::string>& lines, const std::vector<std::vector<Span>>& spans, bool colour,
              size_t inverse, size_t count, size_t selected = static_cast<size_t>(-1));

private:
    bool entered_ = false;
    bool rawKeys_ = false;
    bool keysOpen_ = false;
    struct termios saved_ {};
    std::string pending_;
    std::vector<Key> keys_;
    struct sigaction old_[2]{};
};

}  // namespace luntop

#endif
