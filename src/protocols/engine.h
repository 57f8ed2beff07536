// Joins the portable subsystems together: the hooks by which the load
// machinery, the pipeline and the document builder reach each other. Both
// gorrery.exe and orrery-dump call engine_init once at start-up, before the
// preferences are read (reading them fills the MIME registry through these
// hooks); the window layer adds its own hooks afterwards.
#pragma once

struct WindowContext;

void engine_init();
void engine_release();
// After the preferences were read or changed: copies what the layout reads.
void engine_settings_changed();

// Runs the tasks until none is left or max_steps scheduler steps were made.
// idle (may be null) is called whenever no task can run (natively the socket
// pump); it returns false when it has nothing to wait for either.
// Returns false when the limit stopped it.
bool engine_run_tasks(long max_steps, bool (*idle)());
