/*
 * Builds registered objects at their first lookup, owns them and runs their hooks. A lookup's
 * factory and a ready instance from put both end in adopt, which numbers the object and, if it has
 * hooks, runs onInit and queues it for onReady. The next frame drains that queue, and clear uses
 * the numbers to order deletion.
 */
#include "binding/registry.h"

#include <QQuickWindow>
#include <QtGlobal>

#include <algorithm>

Registry& Registry::global() {
    static Registry registry;
    return registry;
}

QObject* Registry::findObject(std::type_index type, const char* name) {
    auto it = entries_.find(type);
    if (it == entries_.end())
        qFatal("Registry: %s was looked up but never registered", name);
    Entry& entry = it->second;
    if (!entry.instance) {
        if (!entry.factory)
            qFatal("Registry: %s has no instance and no factory", name);
        QObject* created = entry.factory();
        // The factory hands over a plain object; the hooks are found through the object's own type.
        adopt(entry, created, dynamic_cast<Lifecycle*>(created));
    }
    return entry.instance.get();
}

void Registry::adopt(Entry& entry, QObject* instance, Lifecycle* lifecycle) {
    entry.instance.reset(instance);
    entry.sequence = nextSequence_++;
    if (!lifecycle)
        return;
    lifecycles_[instance] = lifecycle;
    // Held before onInit so that a lookup from inside onInit finds this very object.
    lifecycle->onInit();
    pendingReady_.push_back(instance);
}

void Registry::attachWindow(QQuickWindow* window) {
    QObject::disconnect(frameConnection_);
    window_ = window;
    // Queued, because the scene graph may emit frameSwapped from its render thread, while the
    // hooks must run on the window's thread.
    if (window)
        frameConnection_ = QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [this] { frameSwapped(); }, Qt::QueuedConnection);
}

void Registry::frameSwapped() {
    if (pendingReady_.empty())
        return;
    // The queue is emptied first, so an object created inside an onReady waits for the following
    // frame and does not alter the list being walked.
    const std::vector<QPointer<QObject>> ready = std::exchange(pendingReady_, {});
    for (const QPointer<QObject>& object : ready) {
        if (!object)
            continue;
        auto it = lifecycles_.find(object.data());
        if (it != lifecycles_.end())
            it->second->onReady();
    }
}

bool Registry::removeEntry(std::type_index type) {
    auto it = entries_.find(type);
    if (it == entries_.end() || it->second.permanent)
        return false;
    // Moved out so that the entry is already gone when the object is deleted at the return.
    std::unique_ptr<QObject> instance = std::move(it->second.instance);
    entries_.erase(it);
    lifecycles_.erase(instance.get());
    return true;
}

void Registry::clear() {
    std::vector<Entry*> ordered;
    for (auto& [type, entry] : entries_)
        if (entry.instance)
            ordered.push_back(&entry);
    // Objects numbered 0, 1 and 2 are deleted as 2, 1, 0. A service first created while another's
    // factory runs is adopted earlier, so it outlives the one that uses it.
    std::sort(ordered.begin(), ordered.end(), [](Entry* a, Entry* b) { return a->sequence > b->sequence; });
    for (Entry* entry : ordered)
        entry->instance.reset();
    entries_.clear();
    lifecycles_.clear();
    pendingReady_.clear();
}
