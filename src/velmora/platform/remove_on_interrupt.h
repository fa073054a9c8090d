// Half-written files removed when SIGINT, SIGTERM or SIGHUP ends the process, so that an
// interrupted write leaves nothing behind.
#pragma once

#include <string>

namespace velmora {

// While it lives, the file at `path` is removed should one of those signals arrive; the signal
// then goes on to do what it would have done (by default, end the process). Takes no effect for
// a signal the process ignores, as under nohup.
class RemoveOnInterrupt {
public:
    explicit RemoveOnInterrupt(const std::string& path);
    ~RemoveOnInterrupt();
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

private:
    int slot_ = -1;  // -1 when every slot was taken (the file is then not covered)
};

// While it lives, those signals are held back (the handler only notes them) and acted on when
// it ends: a file created and then registered inside it is never left unregistered.
class HoldInterrupts {
public:
    HoldInterrupts();
    ~HoldInterrupts();
    HoldInterrupts(const HoldInterrupts&) = delete;
    HoldInterrupts& operator=(const HoldInterrupts&) = delete;
};

}  // namespace velmora
