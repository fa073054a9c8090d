// A stand-in for a view of the main window that this build does not have yet: its name on the
// panel colour, at the height the real view would take.
#pragma once

#include <QWidget>

namespace velmora {

class ViewEnvironment;

class PendingView : public QWidget {
    Q_OBJECT

public:
    PendingView(ViewEnvironment& environment, const QString& name, int height,
                QWidget* parent = nullptr);

    const QString& name() const { return name_; }
    QSize sizeHint() const override { return QSize(0, height_); }
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ViewEnvironment& environment_;
    QString name_;
    int height_;
};

}  // namespace velmora
