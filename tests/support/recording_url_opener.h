#pragma once

// A URL opener for tests: records what it is asked to open and answers
// canOpen as told, so no browser or mail program starts.
//
//   auto opener = std::make_shared<RecordingUrlOpener>();
//   PluginRegistrar::instance().registerPlugin(opener);
//   ... QCOMPARE(opener->opened, QList<QUrl> { QUrl(u"https://portal.example"_s) });

#include "plugin_api/url_opener_plugin.h"

#include <QList>
#include <QUrl>

class RecordingUrlOpener : public quillane::UrlOpenerPlugin {
public:
    bool canOpenAnswer = true;
    QList<QUrl> opened;

    QCoro::Task<bool> canOpen(QUrl) override { co_return canOpenAnswer; }
    QCoro::Task<bool> open(QUrl url) override
    {
        opened << url;
        co_return true;
    }
};
