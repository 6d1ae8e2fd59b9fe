// What a device says of its call when asked: one answer to "is the call up?"
// that every step of the program takes from the link's owner.
#pragma once

// Up; ended (or never came); or not said: no answer came, or there was no
// connection to ask on. No answer is never "up".
enum t_CallAnswer { CALL_ANSWER_UP, CALL_ANSWER_ENDED, CALL_ANSWER_UNKNOWN };
