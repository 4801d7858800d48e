#pragma once

#include "common/CodeSignature.h"

#include <string>

// What the parent process must be: the application, signed with the helper's own certificate.
struct CodeRequirement
{
    std::string identifier;
    std::string leafDigest;

    bool isSatisfiedBy(const CodeSignature& signature) const
    {
        return signature.identifier == identifier && signature.leafDigest == leafDigest;
    }
};

// The body of both helpers' trustedParent(): true only when this executable carries a valid
// signature and the parent process's executable is signed by the same certificate with the
// application's identifier. Writes nothing, has no other effect. It turns away parents that are
// plainly not the application; it cannot stop code of the same user that sets out to pose as it
// (the Secret Service answers such code directly anyway).
bool parentIsTrusted();
