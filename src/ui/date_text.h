#pragma once

#include <QString>

#include <chrono>

// How the screens write dates: English month names whatever the system's locale, so that what is
// shown is what gets pasted.

// "Mar"
QString month_name(std::chrono::month month);
// "5 Mar 2026"
QString day_text(std::chrono::sys_days day);
// "5 Mar"
QString day_month_text(std::chrono::sys_days day);
// "Mar 2026"
QString month_text(std::chrono::sys_days day);
// "2026-03-05"
QString iso_date(std::chrono::sys_days day);
// From one day to another, the shared month and year written once: "5–9 Mar 2026",
// "15 Nov – 14 Dec 2026", "28 Dec 2025 – 3 Jan 2026", "5 Mar 2026".
QString period_text(std::chrono::sys_days first, std::chrono::sys_days last);
// The text as screen readers are to speak it: speech reads an en dash poorly, so a period's dash
// says "to" ("8 to 15 Dec 2026").
QString spoken(QString text);
