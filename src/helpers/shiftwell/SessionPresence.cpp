#include "shiftwell/SessionPresence.h"

#include "shiftwell/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>

namespace {

// Where the display's sockets are; tests move it with the variable.
constexpr const char* x11SocketFolder = "/tmp/.X11-unix";
constexpr const char* x11SocketFolderVariable = "ZOVEVIDE_SHIFTWELL_X11_FOLDER";

// Whether something listens on the local socket at `address` (a path, or an abstract name after '@'). Only a missing
// socket or one nobody listens on counts as silent; what can't be asked is taken as there.
bool answers(const std::string& address)
{
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    if (address.size() < 2 || address.size() >= sizeof peer.sun_path)
        return true;
    std::memcpy(peer.sun_path, address.data(), address.size());
    if (address.front() == '@')
        peer.sun_path[0] = '\0';
    const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.valid())
        return true;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    int connected = -1;
    do {
        connected = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&peer), length);
    } while (connected != 0 && errno == EINTR);
    return connected == 0 || (errno != ENOENT && errno != ECONNREFUSED && errno != ENOTDIR);
}

// D-Bus escapes bytes in addresses as %xx.
std::string unescapedAddressValue(std::string_view value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned byte = 0;
        if (value[i] == '%' && i + 2 < value.size() &&
            std::from_chars(value.data() + i + 1, value.data() + i + 3, byte, 16).ptr == value.data() + i + 3) {
            text += static_cast<char>(byte);
            i += 2;
        } else {
            text += value[i];
        }
    }
    return text;
}

std::string_view given(const char* variable)
{
    const char* value = std::getenv(variable);
    return value ? value : "";
}

} // namespace

SessionPresence::SessionPresence() : m_display(display()), m_bus(sessionBus()) {}

std::optional<std::string> SessionPresence::gone() const
{
    if (displayGone())
        return "the display " + std::string(given("DISPLAY")) + " is gone";
    if (m_bus == State::answers && sessionBus() == State::silent)
        return std::string("the session bus is gone");
    return std::nullopt;
}

bool SessionPresence::displayGone() const
{
    return m_display == State::answers && display() == State::silent;
}

// A display of this machine answers on the socket file of its number or on the abstract socket of the same name;
// one over the network, or none given, can't be looked at.
SessionPresence::State SessionPresence::display()
{
    const std::string_view name = given("DISPLAY");
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos || (colon != 0 && name.substr(0, colon) != "unix"))
        return State::unknown;
    const std::string_view number = name.substr(colon + 1, name.find('.', colon) - colon - 1);
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string_view::npos)
        return State::unknown;
    const std::string_view moved = given(x11SocketFolderVariable);
    const std::string socket =
        std::string(moved.starts_with('/') ? moved : x11SocketFolder) + "/X" + std::string(number);
    return answers(socket) || answers("@" + socket) ? State::answers : State::silent;
}

// The bus answers when one of the local addresses it names does; an address of another kind can't be looked at.
SessionPresence::State SessionPresence::sessionBus()
{
    std::string_view addresses = given("DBUS_SESSION_BUS_ADDRESS");
    bool looked = false;
    while (!addresses.empty()) {
        const std::string_view address = addresses.substr(0, addresses.find(';'));
        addresses.remove_prefix(std::min(addresses.size(), address.size() + 1));
        if (!address.starts_with("unix:"))
            return State::unknown;
        std::string_view pairs = address.substr(5);
        std::optional<std::string> socket;
        while (!pairs.empty()) {
            const std::string_view pair = pairs.substr(0, pairs.find(','));
            pairs.remove_prefix(std::min(pairs.size(), pair.size() + 1));
            if (pair.starts_with("path="))
                socket = unescapedAddressValue(pair.substr(5));
            else if (pair.starts_with("abstract="))
                socket = "@" + unescapedAddressValue(pair.substr(9));
        }
        if (!socket)
            return State::unknown;
        if (answers(*socket))
            return State::answers;
        looked = true;
    }
    return looked ? State::silent : State::unknown;
}
