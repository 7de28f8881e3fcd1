// The one source of a layer's link check (orvane_layer_link_check): the layer's own code is linked
// in whole around it.
