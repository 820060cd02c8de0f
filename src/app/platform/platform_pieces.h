#pragma once

class DataProtection;
class IcmpEcho;
class UrlOpener;

// The platform pieces the client's objects are built with. The start-up hands in this system's, a test
// its fakes; the objects that use a piece take it in their constructor and never look for another.
struct PlatformPieces {
    UrlOpener& urlOpener;
    DataProtection& dataProtection;
    IcmpEcho& icmpEcho;
};
