#pragma once

#include <QString>
#include <QVBoxLayout>

class Desktop;
class QPushButton;

// The help panel of the dashboard's Help tab: what the client does, the support hours, and
// buttons to the support pages, the online documentation and the folder of the log files.
class Help final : public QVBoxLayout {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Help)

  public:
    // Where the buttons lead.
    struct Targets {
        QString supportPage;    // the web site's "support/help-center"
        QString documentation;  // the documentation site's "start"
        QString logFolder;      // the folder that holds the log files

        // From the build settings and the log's folder.
        static Targets fromSettings();
    };

    // desktop: the browser and the file manager that the buttons ask.
    Help(Targets targets, Desktop& desktop);

    void onContact();
    void onDoc();
    // Opens the log folder in the file manager; sends nothing anywhere.
    void onBugReport();

    QPushButton* btnContact() const { return m_btnContact; }
    QPushButton* btnDoc() const { return m_btnDoc; }
    QPushButton* btnBugReport() const { return m_btnBugReport; }

  private:
    Targets m_targets;
    Desktop& m_desktop;
    QPushButton* m_btnContact;
    QPushButton* m_btnDoc;
    QPushButton* m_btnBugReport;
};
