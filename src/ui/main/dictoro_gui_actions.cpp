// What the buttons and hotkeys start: listening, writing mode, and the AI processor with its
// schedule.
#include "ui/main/dictoro_gui.h"

#include <QAction>
#include <atomic>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "ui/kit/palette.h"
#include "ui/kit/rounded_button.h"
#include "ui/kit/ui_text.h"
#include "ui/main/log_port.h"
#include "ui/main/main_window_helpers.h"

namespace zuxa {

using main_window::q;

// The session alone decides which way the button goes; the window keeps no flag of its own, so a
// start that throws needs only its button and pill put back. A stop ends at Ready, which also
// clears an Error or Reconnecting pill left from the run before.
void DictoroGUI::toggle_listening() {
    if (!session_.running()) {
        // Emptied before start(), so that lines logged while starting stay in the panel.
        _clear_panel();
        toggle_button_->config({{q("text"), ui_text("Stop")}, {q("bg"), q(COLOR_RED)}});
        _show_pill(PillState::Listening);
        try {
            session_.start();
        } catch (const std::exception& error) {
            log_message(std::string("Error starting recognition: ") + error.what());
            toggle_button_->config({{q("text"), ui_text("Start")}, {q("bg"), q(COLOR_ACCENT)}});
            _show_pill(PillState::Error);
        }
    } else {
        session_.stop();
        toggle_button_->config({{q("text"), ui_text("Start")}, {q("bg"), q(COLOR_ACCENT)}});
        _show_pill(PillState::Ready);
    }
}

// The session is switched first, because _show_record_state reads the new value back from it.
void DictoroGUI::toggle_record() {
    const bool on = !session_.on_record();
    session_.set_on_record(on);
    log_message(on ? "On the record: utterances are stored again"
                   : "Off the record: utterances are typed but not stored");
    _show_record_state();
}

void DictoroGUI::_show_record_state() {
    // The entry is ticked while off the record, the inverse of on_record(). It is null as long as
    // no tray menu has been built.
    if (record_action_) record_action_->setChecked(!session_.on_record());
    // Passing the remembered state again redraws the pill by the new record setting. For example,
    // going off the record while listening shows "Off the Record" but keeps Listening in
    // pill_state_, so going back on shows "Active Listening".
    _show_pill(pill_state_);
}

// An error and a reconnection show themselves; otherwise off the record outranks listening or
// not: it is what the user must not miss.
void DictoroGUI::_show_pill(PillState state) {
    // Stores the state asked for, not the one displayed, so that a state hidden by off the record
    // can come back later.
    pill_state_ = state;
    if (state == PillState::Error) {
        status_pill_->config(
            {{q("text"), ui_text("Error")}, {q("bg"), q(COLOR_RED)}, {q("fg"), q("white")}});
    } else if (state == PillState::Reconnecting) {
        status_pill_->config({{q("text"), ui_text("Reconnecting…")},
                              {q("bg"), q(RECONNECTING_FILL)},
                              {q("fg"), q(RECONNECTING_TEXT)}});
    } else if (!session_.on_record()) {
        status_pill_->config({{q("text"), ui_text("Off the Record")},
                              {q("bg"), q("#3a2e12")},
                              {q("fg"), q("#f0b429")}});
    } else if (state == PillState::Listening) {
        status_pill_->config({{q("text"), ui_text("Active Listening")},
                              {q("bg"), q("#1a3a2a")},
                              {q("fg"), q(COLOR_ACCENT)}});
    } else {
        status_pill_->config(
            {{q("text"), ui_text("Ready")}, {q("bg"), q("#222222")}, {q("fg"), q("#666666")}});
    }
}

// Still listening by the session's rules (the user stops and starts again), but not hearing:
// the panel says what to do.
void DictoroGUI::_show_canceled(const std::string& remedy) {
    // A report that arrives after the user has stopped would otherwise turn the Ready pill into an
    // error.
    if (!session_.running()) return;
    _show_pill(PillState::Error);
    log_message("Listening has stopped: " + remedy + ".");
}

// While the connection is taken up again nothing is heard: the pill says so.
void DictoroGUI::_show_reconnecting(bool retrying) {
    if (!session_.running()) return;
    if (retrying) {
        _show_pill(PillState::Reconnecting);
        log_message("Connection to the speech service lost; reconnecting...");
    } else {
        // Listening is only the state asked for: if the user is off the record, _show_pill still
        // shows that instead.
        _show_pill(PillState::Listening);
        log_message("Connected to the speech service again");
    }
}

void DictoroGUI::toggle_writing_mode() {
    const bool enabled = !session_.writing_enabled();
    session_.set_writing_enabled(enabled);
    if (enabled) {
        writing_mode_btn_->config({{q("text"), ui_text("Disable writing mode")}});
        log_message("Writing mode enabled");
    } else {
        writing_mode_btn_->config({{q("text"), ui_text("Enable writing mode")}});
        log_message("Writing mode disabled");
    }
}

// Leaves ai_processor_ null when there is no factory or the factory throws. A processor that was
// built but is not available is kept, so callers go through ai_available(), which tests both.
void DictoroGUI::_create_ai_processor() {
    if (!deps_.create_ai) {
        log_message("AI processing not available (check API for API_KEY)");
        return;
    }
    try {
        // The processor gets log_function(), which holds the shared port and not the window, so it
        // can go on logging after the window is destroyed.
        ai_processor_ = deps_.create_ai(session_.database(), log_function());
    } catch (const std::exception& error) {
        ai_processor_.reset();
        std::cout << "Warning: Could not initialize AI processor: " << error.what() << std::endl;
        return;
    }
    if (ai_processor_ && ai_processor_->is_available())
        log_message("AI processing enabled");
    else
        log_message("AI processing not available (check API for API_KEY)");
}

bool DictoroGUI::ai_available() const {
    return ai_processor_ && ai_processor_->is_available();
}

std::string DictoroGUI::next_digest_time() const {
    return ai_available() ? ai_processor_->next_run_time() : std::string();
}

void DictoroGUI::start_ai_processing() {
    // Also protects the dereferences below, since ai_available() is false for a null processor.
    if (!ai_available()) return;
    // A fresh flag for this run, shared with the thread: it turns true once the catch-up has
    // ended, whether normally or by an exception, so completion can be checked without blocking in
    // a join.
    catch_up_done_ = std::make_shared<std::atomic<bool>>(false);
    // The lambda copies shared pointers and never captures the window, so processor, port and flag
    // live as long as the thread needs them. The member must not hold a joinable thread at this
    // point, as assigning over one ends the program.
    catch_up_thread_ = std::thread([ai = ai_processor_, port = port_, done = catch_up_done_] {
        try {
            ai->check_and_process_missed_runs();
        } catch (const std::exception& error) {
            port->log(std::string("Error checking missed runs: ") + error.what());
        } catch (...) {
            // An exception that left the thread function would terminate the process, so types not
            // derived from std::exception are caught as well.
            port->log("Error checking missed runs: unknown error");
        }
        *done = true;
    });
    // Does not wait for the catch-up thread, so missed runs may still be in progress when the
    // scheduler starts.
    ai_processor_->start_scheduler();
    ai_processor_->log_schedule_info();
    // The hours are fixed text, not read from the processor; a changed schedule has to be changed
    // here too.
    log_message(
        "AI processing runs every 3 hours at: 12 AM, 3 AM, 6 AM, 9 AM, 12 PM, 3 PM, 6 PM, 9 PM");
}

}  // namespace zuxa
