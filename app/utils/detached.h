#pragma once

#include <QCoroTask>
#include <QString>

namespace quillane {

// Starts a task that nobody awaits. QCoro would drop an exception thrown by
// such a task silently; here it becomes one log line "<where>: <error text>".
void runDetached(QCoro::Task<> task, QString where);

} // namespace quillane
