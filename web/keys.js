// The page's key presses as the window gives them to the machine: the keys that type no text as
// their BIOS codes (an ASCII code and a scan code; 0 and the scan code for an extended key), and
// the rest as what the machine's own key tables turn into BIOS codes:
//
//   Bios       value = ascii << 8 | scan
//   Character  value = the Unicode code point typed (one outside ASCII through code page 437)
//   Control    value = the letter held with Ctrl, 'a'..'z' (ASCII 1..26; Ctrl+C is the break key)
//   Alt        value = the letter held with Alt, 'a'..'z' (0 and the letter's scan code)
//
// packKey puts the kind in the top byte of one integer: kind << 24 | value.

export const KeyKind = Object.freeze({ Bios: 0, Character: 1, Control: 2, Alt: 3 });

const bios = (ascii, scan) => ({ kind: KeyKind.Bios, value: ascii << 8 | scan });

// Scan codes of the keys that type no text (a US PC keyboard).
const Scan = Object.freeze({
    Enter: 0x1C, Escape: 0x01, Backspace: 0x0E, Tab: 0x0F,
    ArrowUp: 0x48, ArrowDown: 0x50, ArrowLeft: 0x4B, ArrowRight: 0x4D,
    Home: 0x47, End: 0x4F, PageUp: 0x49, PageDown: 0x51, Insert: 0x52, Delete: 0x53,
    F1: 0x3B,
});

export function packKey(action) {
    return action.kind << 24 | action.value;
}

// The letter of a key held with Ctrl or Alt: the character it types, or on a layout without
// Latin letters the key's place on a US keyboard.
function letterOf(event) {
    if (/^[a-zA-Z]$/.test(event.key)) return event.key.toLowerCase();
    const m = /^Key([A-Z])$/.exec(event.code ?? '');
    return m ? m[1].toLowerCase() : null;
}

// A keydown event as the machine's key: { kind, value }; null for a key that is not the
// machine's (F11 and F12, the browser's own shortcuts, dead keys). The player's keys (below) are
// looked up first: what playerAction takes never reaches this.
export function keyAction(event) {
    const altGraph = event.getModifierState?.('AltGraph') ?? false;
    const ctrl = event.ctrlKey && !altGraph, alt = event.altKey && !altGraph;
    const key = event.key;
    if (event.metaKey || event.isComposing) return null;
    switch (key) {
        case 'Enter': return ctrl ? bios(10, Scan.Enter) : bios(13, Scan.Enter);
        case 'Escape': return bios(27, Scan.Escape);
        case 'Backspace': return ctrl ? bios(127, Scan.Backspace) : bios(8, Scan.Backspace);
        case 'Tab': return event.shiftKey ? bios(0, Scan.Tab) : bios(9, Scan.Tab);
        case 'ArrowUp': case 'ArrowDown': case 'ArrowLeft': case 'ArrowRight':
        case 'Home': case 'End': case 'PageUp': case 'PageDown': case 'Insert': case 'Delete':
            return bios(0, Scan[key]);
        default: break;
    }
    const f = /^F([1-9]|10)$/.exec(key);
    if (f) return bios(0, Scan.F1 + Number(f[1]) - 1);
    if (ctrl || alt) {
        const letter = ctrl !== alt ? letterOf(event) : null;
        if (!letter) return null;
        return { kind: ctrl ? KeyKind.Control : KeyKind.Alt, value: letter.charCodeAt(0) };
    }
    // One character typed: a key name ("Shift", "Dead", "F12") is longer than one code point.
    const chars = [...key];
    if (chars.length !== 1) return null;
    const code = chars[0].codePointAt(0);
    if (code < 0x20 || code === 0x7F) return null;
    return { kind: KeyKind.Character, value: code };
}

// ---- The player's keys ------------------------------------------------------------------------
//
// The same in the window, the terminal and the page, and kept for the player: none of them ever
// reaches the machine. Each entry: the action, the keys (a character in either case, a key name,
// or Alt+ a key name), and how the help shows them. In the window and the terminal Q also quits
// at once and F12 saves a screenshot in the window; the page leaves both to the machine and the
// browser.
export const PlayerKeys = Object.freeze([
    { action: 'pause', keys: ['p'], shown: 'P', does: 'pause and resume' },
    { action: 'back', keys: ['j'], shown: 'J', does: 'back 5 s' },
    { action: 'forward', keys: ['l'], shown: 'L', does: 'forward 5 s' },
    { action: 'volumeDown', keys: ['-'], shown: '-', does: 'volume down by 10' },
    { action: 'volumeUp', keys: ['+', '='], shown: '+ or =', does: 'volume up by 10' },
    { action: 'mute', keys: ['m'], shown: 'M', does: 'mute and unmute' },
    { action: 'fullscreen', keys: ['F11', 'Alt+Enter'], shown: 'F11 or Alt+Enter', does: 'fullscreen' },
    { action: 'help', keys: ['?', 'F1'], shown: '? or F1', does: 'this help' },
].map(Object.freeze));

export const SeekSeconds = 5;
export const VolumeStep = 10;

// The machine's own keys, as the help tells them.
export const MachineKeys = Object.freeze([
    { shown: 'any other key', does: 'ends the main run (the finale plays)' },
    { shown: 'arrows, Enter, Esc', does: 'select, confirm and cancel in the sound setup screens' },
    { shown: '0 to 9, A to F, Backspace', does: 'type in their entry boxes' },
]);

// The action of a keydown event that is one of the player's keys, or null. Shift does not
// matter ("?" and "+" need it on many layouts), Ctrl and Alt do (Ctrl+P is the machine's); on a
// layout without Latin letters a letter is the key in its place on a US keyboard.
export function playerAction(event) {
    if (event.metaKey || event.isComposing) return null;
    const altGraph = event.getModifierState?.('AltGraph') ?? false;
    const ctrl = event.ctrlKey && !altGraph, alt = event.altKey && !altGraph;
    const key = event.key ?? '';
    let name;
    if (alt && !ctrl && key === 'Enter') name = 'Alt+Enter';
    else if (ctrl || alt) return null;
    else if (/^[a-zA-Z]$/.test(key)) name = key.toLowerCase();
    else if ([...key].length === 1 && key.codePointAt(0) > 0x7F) name = letterOf(event) ?? key;
    else name = key;
    return PlayerKeys.find((k) => k.keys.includes(name))?.action ?? null;
}
