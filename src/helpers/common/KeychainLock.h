#pragma once

// Serialises search-then-create across processes (an flock on a lock file of the user):
// "$XDG_RUNTIME_DIR/zovevide-keychain.lock", else "$HOME/.cache/zovevide-keychain.lock".
class KeychainLock
{
public:
    KeychainLock(); // blocks until held, or fails (held() false) — callers then fail the run
    ~KeychainLock();
    bool held() const;

    KeychainLock(const KeychainLock&) = delete;
    KeychainLock& operator=(const KeychainLock&) = delete;

private:
    int m_fd = -1;
};
