#pragma once

#include "binding/lifecycle.h"

#include <QCoroTask>
#include <QJSEngine>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

class QQuickWindow;

// The service registry: at most one instance per type, registered lazily (a factory run at the first
// lookup), at once (optionally permanent: it survives the removal of its page) or asynchronously.
// Looking up a type that has no entry is a programming error and aborts.
class Registry {
public:
    static Registry& global();

    template <class T> void lazyPut(std::function<T*()> factory) {
        Entry& entry = entries_[typeid(T)];
        entry.factory = [factory = std::move(factory)]() -> QObject* { return factory(); };
    }

    template <class T> T* put(T* instance, bool permanent = false) {
        Entry& entry = entries_[typeid(T)];
        entry.factory = nullptr;
        entry.permanent = permanent;
        adopt(entry, instance, lifecycleOf(instance));
        return instance;
    }

    // Awaits the factory (which creates the object and runs its own asynchronous set-up), then registers.
    template <class T>
    QCoro::Task<T*> putAsync(std::function<QCoro::Task<T*>()> factory, bool permanent = false) {
        T* instance = co_await factory();
        co_return put<T>(instance, permanent);
    }

    template <class T> T* find() { return static_cast<T*>(findObject(typeid(T), typeName<T>())); }

    template <class T> bool isRegistered() const { return entries_.count(typeid(T)) != 0; }

    // Whether the object exists already (a lazy entry whose factory has not run yet does not).
    template <class T> bool isCreated() const {
        auto it = entries_.find(typeid(T));
        return it != entries_.end() && it->second.instance;
    }

    // Removes a non-permanent entry and deletes its object; permanent entries stay. Returns whether removed.
    template <class T> bool remove() { return removeEntry(typeid(T)); }

    // onReady of every object created since the last frame runs after the next frame of this window.
    void attachWindow(QQuickWindow* window);
    // Runs the pending onReady hooks; the attached window calls it after each frame, tests may call it.
    void frameSwapped();

    // Deletes every object, permanent or not, newest first; for the end of the process and for tests.
    void clear();

private:
    struct Entry {
        std::function<QObject*()> factory;
        std::unique_ptr<QObject> instance;
        bool permanent = false;
        unsigned sequence = 0;
    };

    template <class T> static Lifecycle* lifecycleOf(T* instance) {
        if constexpr (std::is_base_of_v<Lifecycle, T>)
            return instance;
        else
            return nullptr;
    }
    template <class T> static const char* typeName() { return T::staticMetaObject.className(); }

    QObject* findObject(std::type_index type, const char* name);
    void adopt(Entry& entry, QObject* instance, Lifecycle* lifecycle);
    bool removeEntry(std::type_index type);

    std::unordered_map<std::type_index, Entry> entries_;
    std::vector<QPointer<QObject>> pendingReady_;
    std::unordered_map<QObject*, Lifecycle*> lifecycles_;
    unsigned nextSequence_ = 0;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection frameConnection_;
};

// For a registry-held class: `static T* to()` and the `create()` by which QML singletons resolve to
// the registry's instance, kept in C++ ownership. Give such a class no default constructor (take a
// `QObject* parent` without default): Qt 6.4 builds a QML singleton of its own from a default
// constructor and never calls create().
#define VELMO_REGISTRY_ACCESS(Type)                                                                          \
public:                                                                                                      \
    static Type* to() {                                                                                      \
        return Registry::global().find<Type>();                                                              \
    }                                                                                                        \
    static Type* create(QQmlEngine*, QJSEngine*) {                                                           \
        Type* instance = to();                                                                               \
        QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);                                    \
        return instance;                                                                                     \
    }                                                                                                        \
                                                                                                             \
private:
