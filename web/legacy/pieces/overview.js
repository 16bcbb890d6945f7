// The settings overview page's widget script: the box builders and the
// behaviour (updates, value senders, mouse and touch handlers). The page
// writes each piece between its own script tags and adds the layout sums
// and the box size between the pieces.
/* piece: early-notice */
    // The page built again after a refusal (its client reloads it) takes
    // seconds to build on a slow machine: its notice shows from here on,
    // until the client, run once the page is in, shows it in full. Another
    // page leaves it to the page it was kept on (the client that takes what
    // was kept takes it too).
    (function () {
      var early = null;
      try {
        early = JSON.parse(window.sessionStorage.getItem("kovalinkEarlyNotice") || "null");
      } catch (e) {
        early = null;
      }
      var place = document.body || document.documentElement;
      var text = early && early.path === window.location.pathname ? early.text : null;
      if (!text || !place) return;
      var div = document.createElement("div");
      div.style.cssText = "position:fixed;top:0;left:0;right:0;background:#e02020;color:#fff;padding:4px;z-index:100;";
      div.appendChild(document.createTextNode(text));
      place.appendChild(div);
      window.kovalinkEarlyNotice = div;
    })();

/* piece: image-globals */
    var img_empty = "/image/web__s.gif";
    var img_base_url = "/image/";
    var img_sliderbar = img_base_url + "web__sliderbar.png";
    var img_sliderback = img_base_url + "web__sliderback.png";
    var img_sliderbar_disabled = img_base_url + "web__sliderbar-disabled.png";
    var img_sliderback_disabled = img_base_url + "web__sliderback-disabled.png";
    var img_closed = img_base_url + "web__widget_closed.png";
    var img_opened = img_base_url + "web__widget_opened.png";

/* piece: box-in-head */
    function BoxIn(id, style, text, textalign, enabled, half_height, width_prc, height_prc) {
      var w, h;
/* piece: builders */
      var textclass = "box-text";
      var handler = "";
      if (textalign == -1) {
        textclass = "box-text-left";
      } else if (textalign == 2) {
        textclass = "box-text-checkbox";
        handler = ' onclick="checkbox_click(event, ' + id + ');"';
      } else if (textalign == 3) {
        textclass = "box-text-button";
        handler = ' onclick="button_click(event, ' + id + ');"';
      }
      var hide = (textalign == -2 || half_height === true) ? ' style="visibility: hidden;"' : "";
      return '<div class="box" width="' + w + '" style="width:' + w + '; height:' + h + ';">' +
        '<div id="external_' + id + '" class="' + enabled + '">' +
        '<div class="box-background"><img id="bg_' + id + '" src="' + img_base_url + 'web__widget_' + style +
        '.png" class="box-background-image"></div>' +
        '<div class="' + textclass + '"' + handler + hide + '>' + text + '</div>' +
        '<div class="content" id="content_' + id + '">';
    }

    function BoxOut() {
      return '</div></div></div>';
    }

    function Html5(id) {
      return '<canvas id="' + id + '" style="left:10%; top:5%; width:90%; height:90%;"></canvas>';
    }

    function widget_picture_row(id, cls, handler, left, middle, right, rightwidth) {
      var act = ' onclick="' + handler + '(event, ' + id + ');" class="' + cls + '"';
      return '<div class="oldstyle" id="' + id + '"><table cellpadding="0" cellspacing="0" border="0"><tr>' +
        '<td width="8"><img src="' + img_empty + '" width="8"' + act + '></td>' +
        '<td width="4"><img id="button_' + id + '_L" src="' + left + '" width="4" height="40"' + act + '></td>' +
        '<td width="100%"><img id="button_' + id + '_M" src="' + middle + '" width="100%" height="40"' + act + '></td>' +
        '<td width="31"><img id="button_' + id + '_R" src="' + right + '" width="' + rightwidth + '" height="40"' + act + '></td>' +
        '<td width="8"><img src="' + img_empty + '" width="8"' + act + '></td>' +
        '</tr></table></div>';
    }

    function WidgetBool(id, value, style, text, show_inverted) {
      v[id] = value;
      v_invert[id] = show_inverted;
      var base = "/image/web__widget_" + style;
      return widget_picture_row(id, "content-checkbox-gui", "checkbox_click",
                                base + "_L.png", base + "_M.png", base + "_R.png", 31);
    }

    function WidgetClickableButton(id) {
      v[id] = 0;
      return widget_picture_row(id, "content-button-gui", "button_click",
                                "/image/web__button_L.png", "/image/web__button_M.png", "/image/web__button_R.png", 4);
    }

    function WidgetOpenButton(id) {
      return '<img id="img_hropen_' + id + '" src="' + img_empty + '" onclick="clck_openclose(' + id +
        ');" class="content-checkbox-gui">';
    }

    function WidgetSlider(id, value, stepsize, txt, title, enabled) {
      v[id] = value;
      v_step[id] = stepsize;
      var bar = enabled ? img_sliderbar : img_sliderbar_disabled;
      var back = enabled ? img_sliderback : img_sliderback_disabled;
      return '<div class="oldstyle" id="' + id + '">' +
        '<div class="content-slider">' +
        '<div class="content-slider-gui">' +
        '<img src="' + bar + '" id="sliderbar_' + id + '" width="' + (value * 100) + '%" class="content-slider-gui-bar">' +
        '<img src="' + back + '" id="sliderback_' + id + '" class="content-slider-gui-back">' +
        '</div>' +
        '<img src="' + img_empty + '" id="slider_' + id + '" class="content-slider-capture"' +
        ' onmousedown="mouse_down_old(event, ' + id + '); return false;"' +
        ' onmousemove="slider_drag(event, ' + id + '); return false;"' +
        ' ontouchstart="block_slide = true;" ontouchend="block_slide = false;"' +
        ' ontouchmove="touch_move_old(event, ' + id + '); return false;"' +
        ' onclick="slider_click(event, ' + id + ');">' +
        '</div>' +
        '<div id="text_value_' + id + '" class="content-slider-value-text">' + txt + '</div>' +
        '<div id="text_title_' + id + '" class="content-slider-title-text">' + title + '</div>' +
        '</div>';
    }

    // A text field; the reason a typed text is refused shows below it. A
    // secret's field masks what is typed; the text goes as typed.
    function WidgetString(id, value) {
      return '<div class="oldstyle" id="' + id + '"><div class="content-string">' +
        '<input type="' + (is_secret(id) ? 'password' : 'text') + '" id="string_' + id +
        '" class="content-string-gui" onchange="clck_string(' + id + ');" value="' + value + '">' +
        field_reason(id) + '</div></div>';
    }

    // The stream key, the password and the new hash.
    function is_secret(id) {
      var vocabulary = window.kovalinkVocabulary;
      if (!vocabulary) return false;
      var ids = vocabulary.ID;
      return id === ids.PARAM_KVLK_Key || id === ids.NOSAVEPARAM_KVLK_Password || id === ids.NOSAVEPARAM_KVLK_Hash;
    }

    // The reason stands over the rows below it, whole (an empty one takes no room).
    function field_reason(id) {
      return '<div id="field_error_' + id + '" role="alert" style="' + reason_style + '"></div>';
    }
    var reason_style = 'color:#FF6040; font-size:10px; white-space:normal; text-align:center; position:relative;' +
      ' z-index:50; background-color:#202228;';

    function WidgetHex(id, value, digits) {
      return '<div class="oldstyle" id="' + id + '"><div class="content-hex">' +
        '<input type="text" id="slider_' + id + '" class="content-hex-gui" onchange="clck_slider(' + id +
        ');" value="' + value + '" maxlength="' + digits + '"></div></div>';
    }

    // A number field is a port (the web interface's, a destination's); the
    // reason a typed text is refused shows below it. The field has no length
    // limit of its own (digits), which would cut a pasted " 22080 " into
    // 2208: the check sees the whole text.
    function WidgetDec(id, value, digits) {
      v[id] = value;
      return '<div class="oldstyle" id="' + id + '"><div class="content-dec">' +
        '<input type="text" id="slider_' + id + '" class="content-dec-gui" onchange="clck_dec(' + id +
        ');" value="' + value + '">' +
        '<div id="dec_error_' + id + '" role="alert" style="' + reason_style + '"></div></div></div>';
    }

    function WidgetEnum(id, options) {
      return '<div class="oldstyle" id="' + id + '"><div class="content-enum">' +
        '<select id="slider_' + id + '" class="content-enum-gui" onchange="clck_slider(' + id + ');">' +
        options + '</select></div></div>';
    }
/* piece: behaviour */
    var down_left = 0;
    var down_right = 0;
    var down_left_id = 0;
    var down_right_id = 0;
    var down_right_motion = 0;
    var block_slide = 0;
    var v = new Array();
    var v_invert = new Array();
    var v_step = new Array();

    function enabled_class(enabled) {
      return enabled == 1 ? "enabled" : "disabled";
    }

    function update_old_slider(id, enabled, txt, relative) {
      var text = document.getElementById("text_value_" + id);
      // The value text is shown as text, never read as markup.
      if (text) text.textContent = txt;
      var external = document.getElementById("external_" + id);
      if (external) {
        external.className = enabled_class(enabled);
        var bar = document.getElementById("sliderbar_" + id);
        if (bar) bar.src = enabled != 0 ? img_sliderbar : img_sliderbar_disabled;
        var back = document.getElementById("sliderback_" + id);
        if (back) back.src = enabled != 0 ? img_sliderback : img_sliderback_disabled;
      }
      v[id] = relative;
      var place = document.getElementById("sliderbar_" + id);
      if (place) place.style.width = (relative * 100) + "%";
    }

    function update_old_checkbox(id, enabled, relative) {
      var state = ((relative == 0) != (v_invert[id] ? true : false)) ? "off" : "on";
      var base = img_base_url + "web__widget_" + state + (enabled == 0 ? "-disabled" : "");
      var external = document.getElementById("external_" + id);
      if (external) external.className = enabled_class(enabled);
      var parts = ["_L", "_M", "_R"];
      for (var i = 0; i < parts.length; i++) {
        var picture = document.getElementById("button_" + id + parts[i]);
        if (picture) picture.src = base + parts[i] + ".png";
      }
      v[id] = relative;
    }

    function update_old_button(id, enabled) {
      var base = img_base_url + "web__button" + (enabled == 0 ? "-disabled" : "");
      var parts = ["_L", "_M", "_R"];
      for (var i = 0; i < parts.length; i++) {
        var picture = document.getElementById("button_" + id + parts[i]);
        if (picture) picture.src = base + parts[i] + ".png";
      }
    }

    function update_old_enum(id, enabled, relative, reload, bruteforce_reload) {
      var element = document.getElementById("slider_" + id);
      var again = false;
      if (reload) {
        again = bruteforce_reload ? true : (element != null && element.value !== "" && element.value != relative);
      }
      var content = document.getElementById("content_" + id);
      if (content) content.className = enabled_class(enabled);
      if (element) {
        element.className = enabled_class(enabled);
        element.value = relative;
      }
      v[id] = relative;
      if (again) window.location.reload();
    }

    function update_old_string(id, enabled, text) {
      var field = document.getElementById("string_" + id);
      if (!field) return;
      v[id] = text;
      field.value = text;
      field.className = enabled_class(enabled);
    }

    function clck_openclose(id) {
      var open = document.getElementById("hr-open-" + id);
      var closed = document.getElementById("hr-closed-" + id);
      var picture = document.getElementById("img_hropen_" + id);
      if (!open || !closed) return;
      if (open.style.visibility == "visible") {
        open.style.visibility = "hidden";
        open.style.position = "absolute";
        closed.style.visibility = "visible";
        closed.style.position = "relative";
        if (picture) picture.src = img_closed;
      } else {
        open.style.visibility = "visible";
        open.style.position = "relative";
        closed.style.visibility = "hidden";
        closed.style.position = "absolute";
        if (picture) picture.src = img_opened;
      }
    }

    function clck(id, val) {
      var record = { id: id, value: val };
      if (typeof on_receive == "function") on_receive(undefined, record);
    }

    function clck_slider(id) {
      var element = document.getElementById("slider_" + id);
      if (element) clck(id, escape(element.value));
    }

    // A port is checked before it is sent: a text that is none is not sent,
    // the field shows the live value again and the reason below it. A sent
    // port leaves the field, so that the value the server keeps shows.
    function clck_dec(id) {
      var element = document.getElementById("slider_" + id);
      if (!element) return;
      var checks = window.kovalinkFieldChecks;
      var result = checks ? checks.checkPort(element.value) : { ok: true, value: element.value, error: "" };
      var reason = document.getElementById("dec_error_" + id);
      if (!result.ok) {
        if (reason) reason.textContent = '"' + element.value + '": ' + result.error;
        element.value = v[id];
        if (document.activeElement === element) element.select();
        return;
      }
      if (reason) reason.textContent = "";
      element.value = result.value;
      clck(id, escape(result.value));
      if (element.blur) element.blur();
    }

    // A destination's address is checked like a port; any text is checked
    // against the length its field holds (the page's objects declare it).
    // A refused text is not sent: the field shows the live value again and
    // the reason below it.
    function clck_string(id) {
      var element = document.getElementById("string_" + id);
      if (!element) return;
      var checks = window.kovalinkFieldChecks;
      var known = window.WIDGET && window.WIDGET[id];
      var limit = known ? Number(known.max_len) || 0 : 0;
      var result = { ok: true, value: element.value, error: "" };
      if (checks) result = is_address(id) ? checks.checkAddress(element.value, limit) : checks.checkLength(element.value, limit);
      var reason = document.getElementById("field_error_" + id);
      if (!result.ok) {
        if (reason) reason.textContent = '"' + element.value + '": ' + result.error;
        element.value = v[id] !== undefined ? v[id] : element.defaultValue;
        if (document.activeElement === element) element.select();
        return;
      }
      if (reason) reason.textContent = "";
      element.value = result.value;
      clck(id, result.value);
    }

    // The address fields of the destination rows.
    function is_address(id) {
      var vocabulary = window.kovalinkVocabulary;
      if (!vocabulary) return false;
      return id >= vocabulary.ID.PARAM_KVLK_IP_0 && id < vocabulary.ID.PARAM_KVLK_Port_0;
    }

    function clck_slider2(id) {
      clck(id, escape(v[id]));
    }

    function slider_place(id) {
      var bar = document.getElementById("sliderbar_" + id);
      if (bar) bar.style.width = (v[id] * 100) + "%";
      clck_slider2(id);
    }

    // A resize draws every bar again from the known values; nothing is sent.
    function slider_place_all() {
      var bars = document.getElementsByClassName("content-slider-gui-bar");
      for (var i = 0; i < bars.length; i++) {
        var id = bars[i].id.substring("sliderbar_".length);
        if (v[id] !== undefined) bars[i].style.width = (v[id] * 100) + "%";
      }
    }

    function safebutton(e) {
      if (e.which != null) return e.which == 1 ? 0 : (e.which == 3 ? 2 : -1);
      if (e.button != null) return e.button == 1 ? 0 : e.button;
      return 0;
    }

    function checkbox_click(evt, id) {
      var e = window.event || evt;
      if (safebutton(e) != 0) return;
      v[id] = 1 - v[id];
      clck(id, v[id]);
    }

    function button_click(evt, id) {
      var e = window.event || evt;
      if (safebutton(e) == 0) clck(id, 0);
    }

    function slider_click(evt, id) {
      var e = window.event || evt;
      var button = safebutton(e);
      var before;
      if (button == 0) {
        before = down_left;
        down_left = true;
        slider_drag(e, id);
        down_left = before;
      } else if (button == 2) {
        before = down_right;
        down_right = true;
        slider_move_tick(e, id);
        down_right = before;
      }
    }

    function slider_drag_internal(x, id) {
      var element = document.getElementById("slider_" + id);
      if (!element) return;
      var w = element.offsetWidth;
      var xp = (x - w / 2) / 0.9 + w / 2;
      if (xp < 0) xp = 0;
      if (xp > w) xp = w;
      v[id] = w > 0 ? xp / w : 0;
      slider_place(id);
    }

    function event_x(e) {
      var x = e.offsetX;
      if (!x) x = e.layerX;
      return x;
    }

    function slider_drag(evt, id) {
      var e = window.event || evt;
      if (!down_left || id != down_left_id) return;
      slider_drag_internal(event_x(e), id);
    }

    function slider_move_tick_internal() {
      var id = down_right_id;
      if (down_right_motion < 0) {
        v[id] = Math.max(0, v[id] - v_step[id]);
      } else if (down_right_motion > 0) {
        v[id] = Math.min(1, v[id] + v_step[id]);
      }
      slider_place(id);
    }

    function slider_move_tick(evt, id) {
      var e = window.event || evt;
      if (!down_right || id != down_right_id) return;
      var element = document.getElementById("slider_" + id);
      if (!element) return;
      var w = element.offsetWidth;
      var r = w > 0 ? ((event_x(e) - w / 2) / 0.9 + w / 2) / w : 0.5;
      if (r < 0.4) down_right_motion = -1;
      else if (r > 0.6) down_right_motion = 1;
      down_right_id = id;
      slider_move_tick_internal();
    }

    function mouse_down_old(evt, id) {
      var e = window.event || evt;
      var button = safebutton(e);
      if (button == 0) {
        down_left = 1;
        down_left_id = id;
      } else if (button == 2) {
        down_right = 1;
        down_right_id = id;
        slider_move_tick(e, id);
      }
    }

    function mouse_up_old() {
      down_left = 0;
      down_right = 0;
    }

    function touch_move_old(evt, id) {
      var e = window.event || evt;
      if (e.preventDefault) e.preventDefault();
      if (!e.targetTouches || e.targetTouches.length == 0) return;
      var x = e.targetTouches[0].pageX;
      for (var n = document.getElementById("slider_" + id); n; n = n.offsetParent) x -= n.offsetLeft;
      slider_drag_internal(x, id);
    }
