function scrollPointIntoView(x, y) {
  // Brings a point of the page into the window, scrolling it to the middle
  // when it lies outside, and answers the scroll offsets and window size.
  var width = window.innerWidth;
  var height = window.innerHeight;
  var left = window.pageXOffset;
  var top = window.pageYOffset;
  if (x < left || x >= left + width || y < top || y >= top + height) {
    window.scrollTo(x - width / 2, y - height / 2);
  }
  return {
    view_x: Math.floor(window.pageXOffset),
    view_y: Math.floor(window.pageYOffset),
    view_width: Math.floor(window.innerWidth),
    view_height: Math.floor(window.innerHeight)
  };
}
