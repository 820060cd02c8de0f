#pragma once

// Hooks the registry runs on the objects it holds: onInit when it creates or receives an object
// (before the object is first handed out), onReady once after the next frame has been drawn.
class Lifecycle {
public:
    virtual ~Lifecycle() = default;
    virtual void onInit() {}
    virtual void onReady() {}
};
