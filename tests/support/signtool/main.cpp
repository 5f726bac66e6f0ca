// Makes signed copies of a program for tests of the signature checks:
//   bf_signtool <certificate folder> <kind> <program> <output>
//   bf_signtool <certificate folder> all <program> <output folder>
// The certificate folder is made on first use; its "trusted" sub-folder is the
// trust store. Kinds: see tests/support/TestSigning.h.
#include <cstdio>
#include <string>

#include "tests/support/TestSigning.h"

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <certificate folder> <kind|all> <program> <output>\n", argv[0]);
        return 2;
    }
    bftest::TestSigning signing(argv[1]);
    if (!signing.ok()) {
        std::fprintf(stderr, "%s: cannot make or read the certificates in %s\n", argv[0], argv[1]);
        return 1;
    }
    const std::string kindName = argv[2];
    if (kindName == "all") {
        for (bftest::SignedKind kind : bftest::allSignedKinds()) {
            const std::string out = std::string(argv[4]) + "/" + bftest::signedKindName(kind);
            if (!signing.makeCopy(kind, argv[3], out)) {
                std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out.c_str());
                return 1;
            }
        }
        return 0;
    }
    bftest::SignedKind kind;
    if (!bftest::signedKindFromName(kindName, &kind)) {
        std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], kindName.c_str());
        return 2;
    }
    if (!signing.makeCopy(kind, argv[3], argv[4])) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
        return 1;
    }
    return 0;
}
