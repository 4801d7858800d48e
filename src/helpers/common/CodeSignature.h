#pragma once

#include "common/FileDigest.h"

#include <optional>
#include <string>

// What a valid signature of an executable says about it. Linux has no code signing; ours is a
// CMS-signed manifest "<executable>.sig" beside the file, naming the signing identifier and the
// SHA-256 of the executable's bytes, and carrying the signer's certificate.
struct CodeSignature
{
    std::string identifier;
    // SHA-1 of the signer certificate's DER, 40 lowercase hexadecimal digits.
    std::string leafDigest;
};

// Reads the signature of the executable open at `executableFd`, whose path is `path`. None when
// the manifest is missing, does not verify, names other bytes, or has more or fewer than one signer.
std::optional<CodeSignature> readCodeSignature(int executableFd, const std::string& path);
