// The refreshing view's terminal: raw keys, the alternate screen, and the
// terminal put back as it was on every way out.
#ifndef LUNTOP_TERMINAL_H
#define LUNTOP_TERMINAL_H

#include <termios.h>

#include <string>
#include <vector>

namespace luntop {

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

    enum class Event { Timeout, Quit, Resize, Stop, Suspend };
    // Waits up to `seconds` for q, Ctrl-C, a resize, Ctrl-Z or a termination signal.
    Event Wait(double seconds);
    int StopSignal() const;  // the signal behind Event::Stop

    // Redraws the whole screen, each line cut to the terminal's width.
    void Draw(const std::vector<std::string>& lines);

private:
    bool entered_ = false;
    bool rawKeys_ = false;
    bool keysOpen_ = false;
    struct termios saved_ {};
};

}  // namespace luntop

#endif
