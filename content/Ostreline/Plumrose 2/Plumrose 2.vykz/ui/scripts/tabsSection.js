// The tabs section of the editor (region "tabs" of layout.properties): two
// selector tabs on the left and the pages they show on the right. The first
// page lists every preset of the content, the loaded one marked, with
// "(EDITED)" after its name once its sound has been changed; a click on a
// row loads its preset. The second page is a short note. A caption over
// them and each selector's name on it.
//
// Whether the loaded preset is edited is the instance's to say
// (plugin.presetEdited): a host parameter no longer holds the value the
// preset gives it, whoever moved it, or the sound was changed in a way no
// parameter shows (soundEdited); the host's saved state keeps it, so an
// edit made while the editor was closed, or in the session that saved the
// state, shows when the editor opens.
//
// A click on the row of the loaded preset, edited, would drop the edits: it
// asks first, in the row ("CLICK AGAIN TO DROP THE EDITS"), and only a
// click after that, on the same row, loads the preset again. The question
// answers that click only: it is withdrawn after a few seconds
// (presetQuestionMs), by any new edit (a control moved or dragged, a value
// the host or a script sets, a sample dropped, a controller learnt), by a
// click elsewhere in the list, by any load (a preset chosen, the host's
// state) and by the sound built again for a new rate or block size, which
// the editor hears as a load; a later click asks again. A double-click's
// second click is no answer: it comes before the question can have been
// read.

// The height of a row of the list, its gap included.
var presetRowPitch = 24;
// How long the question waits for its answer.
var presetQuestionMs = 4000;

function presetList(listPage) {
    var list = new ScrollingPanel("tabsList");
    listPage.addView(list);
    list.hasHorizontalScrollbar = false;
    var rows = new Panel("tabsListRows");
    list.addView(rows);
    var content = plugin.getExpansion(0);
    var entries = [];
    // The row that asks whether to drop the edits, or -1, the timer that
    // withdraws the question, and the host parameters' values it asked on.
    var asking = -1, askingTimer = null, askedOn = [];
    function withdraw() {
        if (askingTimer) askingTimer.abort();
        askingTimer = null;
        asking = -1;
    }
    function ask(index) {
        withdraw();
        asking = index;
        askedOn = [];
        for (var i = 0; plugin.getParameterName(i) !== ""; i++) askedOn.push(plugin.getParameter(i));
        askingTimer = plugin.createTimer('', presetQuestionMs);
        askingTimer.tick = function() {
            askingTimer = null;
            asking = -1;
            showRows();
            return '';
        };
        showRows();
    }
    function choose(index) {
        withdraw();
        content.loadPreset(index);
    }
    function isLoaded(index) { return entries[index].label === plugin.programName; }
    for (var i = 0; i < content.numPresets; i++) {
        var row = new Panel("tabsListRow");
        rows.addView(row);
        row.x = 2;
        row.y = 2 + i * presetRowPitch;
        var text = new TextBox("tabsListRowText", -1);
        row.addView(text);
        text.mouseEnabled = false;
        var label = presetLabel(content.getPreset(i));
        row.userData = i;
        row.whenClick = function() {
            var index = this.userData;
            if (isLoaded(index) && plugin.presetEdited && asking !== index) {
                ask(index);
                return;
            }
            choose(index);
        };
        // A second click soon after the first comes as a double click: on
        // another row it loads that row's preset, on the one just loaded (or
        // just asked about) nothing more.
        row.whenDoubleClick = function() {
            if (!isLoaded(this.userData)) choose(this.userData);
        };
        entries.push({row: row, text: text, label: label});
    }
    rows.height = 4 + content.numPresets * presetRowPitch;
    list.setContainerSize(rows.width, rows.height);

    // Each row's name; the loaded preset's row is marked, "(EDITED)" once
    // its sound has changed, or asking. Rewritten only when that changes (a
    // drag changes a parameter at every move).
    var shown = null;
    function showRows() {
        var edited = plugin.presetEdited;
        if (!edited) withdraw();
        var now = plugin.programName + "|" + edited + "|" + asking;
        if (now === shown) return;
        shown = now;
        for (var e = 0; e < entries.length; e++) {
            var name = entries[e].label.toUpperCase();
            var loaded = isLoaded(e);
            entries[e].text.text = e === asking ? name + ": CLICK AGAIN TO DROP THE EDITS"
                                 : loaded && edited ? name + " (EDITED)" : name;
            entries[e].row.variant = loaded ? "selected" : "";
        }
    }
    // After a load: the question withdrawn, the rows shown, and the loaded
    // one scrolled into sight when the list shows other rows.
    function markLoaded() {
        withdraw();
        shown = null;
        showRows();
        var marked = -1;
        for (var e = 0; e < entries.length; e++)
            if (isLoaded(e)) marked = e;
        var hidden = rows.height - list.height;
        if (marked < 0 || hidden <= 0) return;
        var top = list.verticalScroll * hidden, rowTop = entries[marked].row.y;
        if (rowTop < top || rowTop + presetRowPitch > top + list.height)
            list.verticalScroll = Math.min(1, rowTop / hidden);
    }
    rows.whenPresetChanged = markLoaded;
    // A click in the list beside the asking row withdraws the question.
    rows.whenClick = function() {
        if (asking < 0) return;
        withdraw();
        showRows();
    };
    // A new edit withdraws it too: a value other than the one it asked on
    // (a value shown again unchanged is none), or a change no parameter
    // shows.
    parameterWatchers.push(function(parameter) {
        if (asking >= 0 && (parameter < 0 || plugin.getParameter(parameter) !== askedOn[parameter])) withdraw();
        showRows();
    });
    markLoaded();
}

function tabsSection() {
    var tabs = new TabbedPanel("editorTabs");
    window.addView(tabs);

    var listPage = new Panel("tabsListPage");
    tabs.addTab(listPage);
    presetList(listPage);

    var notesPage = new Panel("tabsNotesPage");
    tabs.addTab(notesPage);
    var note = new TextBox("tabsNote", -1);
    notesPage.addView(note);
    note.text = "Plumrose 2";

    staticText("sectionCaption", "PAGES", 404, 301, 200);
    var selectors = [new Panel("tabsSelectList"), new Panel("tabsSelectNotes")];
    var names = ["LIST", "NOTES"];
    function show(index) {
        tabs.activeTab = index;
        for (var s = 0; s < selectors.length; s++) selectors[s].variant = s === index ? "selected" : "";
    }
    for (var k = 0; k < selectors.length; k++) {
        window.addView(selectors[k]);
        selectors[k].userData = k;
        // A quick click on the other tab still switches (it comes as a double click).
        selectors[k].whenClick = selectors[k].whenDoubleClick = function() { show(this.userData); };
        // The selector's name lies over it and takes its clicks too.
        var name = staticText("controlName", names[k], selectors[k].x, selectors[k].y + selectors[k].height / 2 - 6,
                              selectors[k].width);
        name.userData = k;
        name.whenClick = name.whenDoubleClick = selectors[k].whenClick;
    }
    show(0);
}
