#include "services/connection_page.h"

namespace {

class NoConnectionPage final : public ConnectionPage {
public:
    QCoro::Task<bool> setProgress(double) override { co_return true; }
    QCoro::Task<bool> refreshLinesInfo(QList<Line>&, RefreshLinesOptions) override { co_return false; }
    void setSelectedLine(std::optional<Line>) override {}
};

NoConnectionPage standIn;
ConnectionPage* attached = nullptr;

} // namespace

ConnectionPage::~ConnectionPage() {
    // A page destroyed after another was attached must leave the newer one in place.
    if (attached == this)
        attached = nullptr;
}

ConnectionPage& ConnectionPage::current() {
    return attached ? *attached : standIn;
}

void ConnectionPage::attach(ConnectionPage* page) {
    attached = page;
}
