"""What a screen reader finds on the request screen through AT-SPI: every control by a
distinct name, the edits tied to their labels, windows that say what they are, and
buttons whose press returns at once even when it opens a modal screen.
Run by tst_atspi.sh beside a host started with the request screen; argument: its language."""
import datetime
import sys
import time

import pyatspi

TEXTS = {
    'pt_BR': dict(main='Comissaria — Produção', screen='Gerar Requisição de Produtos', close='Fechar',
                  labels={'Código da filial': 'Filial', 'Data inicial': 'De', 'Data final': 'Até'}),
    'en': dict(main='Catering — Production', screen='Generate Product Requisitions', close='Close',
               labels={'Site code': 'Site', 'Start date': 'From', 'End date': 'To'}),
}
texts = TEXTS[sys.argv[1]]
failures = []


def check(ok, what):
    print(('ok   ' if ok else 'FAIL ') + what)
    if not ok:
        failures.append(what)


def descendants(root, role=None):
    found = []

    def walk(node):
        for i in range(node.childCount):
            child = node.getChildAtIndex(i)
            if child is None:
                continue
            if role is None or child.getRoleName() == role:
                found.append(child)
            walk(child)
    walk(root)
    return found


def wait_for(what, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            found = what()
        except Exception:
            found = None
        if found:
            return found
        time.sleep(0.2)
    return None


def host():
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    return next((a for a in apps if a is not None and a.name == 'hostapp'), None)


def shown_windows(app):
    windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
    return [w for w in windows if w is not None and w.getState().contains(pyatspi.STATE_SHOWING)]


def press(button):
    started = time.time()
    button.queryAction().doAction(0)
    return time.time() - started


app = wait_for(host)
check(app is not None, 'the host is on the accessibility bus')
if app is None:
    sys.exit(1)
screen = wait_for(lambda: [f for f in descendants(app, 'frame') if f.name == texts['screen']])
check(bool(screen), 'the request screen is found by its title')
if not screen:
    sys.exit(1)
screen = screen[0]
check(any(w.getRoleName() == 'frame' and w.name == texts['main'] for w in shown_windows(app)),
      'the main window is a frame')

controls = [c for c in descendants(screen) if c.getRoleName() in ('text', 'push button', 'radio button')]
names = [c.name for c in controls]
print('controls:', names)
check(len(controls) >= 16 and all(names), 'every control has a name')
check(len(set(names)) == len(names), 'no two controls share a name')
for edit in (c for c in controls if c.getRoleName() == 'text' and c.name in texts['labels']):
    labels = [r.getTarget(0).name for r in edit.getRelationSet()
              if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
    check(texts['labels'][edit.name] in labels, f'"{edit.name}" is labelled by "{texts["labels"][edit.name]}"')

# The dates through the edits' text interface, then the confirm button: its press must
# return while the result screen it opens is up.
edits = {c.name: c for c in controls if c.getRoleName() == 'text'}
start, end = list(texts['labels'])[1:]
today = datetime.date.today()
edits[start].queryEditableText().setTextContents((today - datetime.timedelta(days=14)).strftime('%d/%m/%Y'))
edits[end].queryEditableText().setTextContents((today + datetime.timedelta(days=28)).strftime('%d/%m/%Y'))
check(edits[end].queryText().getText(0, -1) == (today + datetime.timedelta(days=28)).strftime('%d/%m/%Y'),
      'a date typed through the text interface is the edit\'s text')
confirm = next(c for c in controls if c.getRoleName() == 'push button' and c.name == texts['screen'])
took = press(confirm)
check(took < 1.0, f'the confirm press returned in {took:.3f} s')
result = wait_for(lambda: [w for w in shown_windows(app) if w.name == texts['screen']])
check(bool(result) and result[0].getRoleName() == 'dialog', 'the result screen is a dialog')
if result:
    close = [b for b in descendants(result[0], 'push button') if b.name == texts['close']]
    check(bool(close) and press(close[0]) < 1.0, 'the result screen\'s close button is pressed')
    check(wait_for(lambda: not [w for w in shown_windows(app) if w.name == texts['screen']]) is not None,
          'the result screen closes')

# Each lookup button opens its list at once; the list's own buttons close it.
for lookup in (c for c in controls if c.getRoleName() == 'push button' and c.getState().contains(pyatspi.STATE_ENABLED)
               and c.name not in (texts['screen'], texts['close']) and not c.name.startswith(('Calend', 'Ajuda', 'Help'))):
    took = press(lookup)
    dialog = wait_for(lambda: [w for w in shown_windows(app) if w.getRoleName() == 'dialog'])
    check(took < 1.0 and bool(dialog), f'"{lookup.name}" returned in {took:.3f} s and opened a list')
    if dialog:
        buttons = descendants(dialog[0], 'push button')
        cancel = [b for b in buttons if b.name in ('Cancelar', 'Cancel')]
        check(bool(cancel), f'the list of "{lookup.name}" has a cancel button')
        if cancel:
            press(cancel[0])
            check(wait_for(lambda: not [w for w in shown_windows(app) if w.getRoleName() == 'dialog']) is not None,
                  f'the list of "{lookup.name}" closes')

sys.exit(1 if failures else 0)
